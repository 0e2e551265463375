#!/usr/bin/python3
# Python's email package on the data bench_message_component uses: the header blocks of the
# same corpus messages read with BytesHeaderParser (policy default) and the fields the message
# component reads touched, and the header of the same two-part message generated. Run with
# /usr/bin/python3.
import email.policy, glob, os, time
from email.message import EmailMessage
from email.parser import BytesHeaderParser

corpora = ['/usr/lib/python3.11/test/test_email/data',
           '/usr/share/gocode/src/github.com/jhillyerd/enmime/testdata']
blocks = []
for path in sorted(glob.glob(corpora[0] + '/msg_*.txt')) + sorted(
        glob.glob(corpora[1] + '/**/*.raw', recursive=True)):
    with open(path, 'rb') as f:
        data = f.read().replace(b'\r\n', b'\n')
    blocks.append(data.split(b'\n\n', 1)[0] + b'\n\n')
parser = BytesHeaderParser(policy=email.policy.default)


def read_all():
    for block in blocks:
        msg = parser.parsebytes(block)
        for name in ('subject', 'from', 'to', 'cc', 'date', 'message-id', 'x-priority'):
            try:
                str(msg[name] or '')
            except Exception:
                pass
        msg.get_content_type()
        msg.get_content_charset()


def generate():
    msg = EmailMessage()
    msg['From'] = 'Ann Example <ann@example.com>'
    msg['To'] = 'Bob <bob@example.com>, carl@example.com, "Dora, D." <dora@example.com>'
    msg['Cc'] = 'eve@example.com'
    msg['Subject'] = 'Caf\u00e9 au lait: the quarterly figures'
    msg['Date'] = 'Tue, 5 Mar 2024 14:30:00 +0100'
    msg['Message-ID'] = '<20240305143000.1234@example.com>'
    msg['X-Priority'] = '2'
    msg['X-Mailer'] = 'Praxo'
    msg['MIME-Version'] = '1.0'
    msg['Content-Type'] = 'multipart/alternative; boundary="=_Ab9xYz0123456789qwertyuiopasdfg"'
    return bytes(msg.as_bytes(policy=email.policy.SMTP).split(b'\r\n\r\n', 1)[0])


def best(func, count, repeat=5):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        for _ in range(count):
            func()
        times.append((time.perf_counter() - start) / count)
    return min(times)


t = best(read_all, 10)
print('header blocks read, %d messages   %8.3f ms' % (len(blocks), t * 1e3))
t = best(generate, 2000)
print('header generated                 %8.1f us' % (t * 1e6))
