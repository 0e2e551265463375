#!/usr/bin/python3
# Times Python's vobject reading the card bench_message_vcard reads: a version 2.1 card with 100
# telephones, 100 e-mail addresses, 50 addresses, 50 quoted-printable notes over two lines and a
# 64 KiB base64 photo. Run with /usr/bin/python3.
import base64
import time

import vobject


def card_text():
    t = ('BEGIN:VCARD\r\nVERSION:2.1\r\nN:Smith;John;Paul Peter;Dr.;Jr.\r\nFN:John Smith\r\n'
         'ORG:Acme;Research;Lab\r\nTITLE:Engineer\r\n')
    t += ''.join('TEL;WORK;VOICE:+1 555 %04d\r\n' % i for i in range(100))
    t += ''.join('EMAIL;INTERNET:user%d@example.com\r\n' % i for i in range(100))
    t += ''.join('ADR;WORK;PREF:;;%d Main St;Springfield;IL;62701;USA\r\n' % i for i in range(50))
    t += ''.join('NOTE;ENCODING=QUOTED-PRINTABLE;CHARSET=ISO-8859-1:Caf=E9 note %d that goes=\r\n'
                 '=20on over two lines\r\n' % i for i in range(50))
    photo = bytes((i * 7) & 0xFF for i in range(64 * 1024))
    encoded = base64.b64encode(photo).decode('ascii')
    t += 'PHOTO;JPEG;ENCODING=BASE64:\r\n'
    t += ''.join(' ' + encoded[i:i + 76] + '\r\n' for i in range(0, len(encoded), 76))
    t += '\r\nBDAY:19900517\r\nREV:20240101T120000Z\r\nEND:VCARD\r\n'
    return t


def median(func, repeat=7):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        func()
        times.append(time.perf_counter() - start)
    return sorted(times)[len(times) // 2]


text = card_text()
card = vobject.readOne(text, allowQP=True)
t = median(lambda: vobject.readOne(text, allowQP=True))
print('vobject.readOne, %d-byte card  %8.1f us  (%d telephones)'
      % (len(text), t * 1e6, len(card.contents['tel'])))
