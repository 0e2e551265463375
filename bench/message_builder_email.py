#!/usr/bin/python3
# Times Python's email package building and writing the message bench_message_builder builds and
# saves: HTML with a plain alternative, a 64 KiB inline image and a 1 MiB attachment.
# Run with /usr/bin/python3.
import time
from email.message import EmailMessage
from email.policy import SMTP


def data(n, step):
    return bytes((i * step) & 0xFF for i in range(n))


image = data(64 * 1024, 7)
attachment = data(1 << 20, 13)
plain = ''.join('Plain line %d of the message, with a few words in it.\n' % i for i in range(50))
html = ''.join('<p>HTML line %d of the message, with <b>a few</b> words.</p>\n' % i
               for i in range(50)) + '<img src="cid:logo.png">\n'


def build():
    msg = EmailMessage(policy=SMTP)
    msg['Subject'] = 'Built'
    msg['From'] = 'Sender <sender@example.com>'
    msg['To'] = 'rcpt@example.com'
    msg.set_content(plain, cte='quoted-printable')
    msg.add_alternative(html, subtype='html', cte='quoted-printable')
    msg.get_payload()[1].add_related(image, maintype='image', subtype='png', cid='<logo.png>',
                                     filename='logo.png')
    msg.add_attachment(attachment, maintype='application', subtype='octet-stream',
                       filename='data.bin')
    return msg.as_bytes()


def median(func, repeat=7):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        func()
        times.append(time.perf_counter() - start)
    return sorted(times)[len(times) // 2]


size = len(build())
t = median(build)
print('EmailMessage build + as_bytes       %8.1f ms  (%d bytes)' % (t * 1e3, size))
