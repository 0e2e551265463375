#!/usr/bin/python3
"""Writes the IMAP4 fetch fixture: 50 messages (quotes, parentheses and backslashes in names and
subjects, RFC 2047 and raw 8-bit subjects, nested multiparts, message/rfc822, base64,
quoted-printable and BinHex parts) as msgNN.eml with CRLF line ends, and expect.json with what
Python's email package (and macutils' hexbin for BinHex) reads from each: envelope fields, the
part walk with IMAP section numbers, types and sizes, and each leaf part's decoded bytes (hex).

usage: imap4_fetch_fixture.py DIR
"""
import base64
import email
import email.header
import email.policy
import email.utils
import json
import os
import random
import re
import subprocess
import sys
import tempfile
from email.mime.application import MIMEApplication
from email.mime.base import MIMEBase
from email.mime.message import MIMEMessage
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText

POLICY = email.policy.SMTP.clone(max_line_length=998)
NAMES = ['Ann "The Hat" O\'Neil', 'Bob (work) Smith', 'C\\D Back', 'Dora Plain',
         'Élodie Brûlé', 'Eve "x" (y) \\z']
RAW_8BIT = 'Grüße aus Köln'


def addr(i, k=0):
    name = NAMES[(i + k) % len(NAMES)]
    mailbox = 'user%d.%d' % (i, k)
    if all(ord(c) < 128 for c in name):
        return email.utils.formataddr((name, mailbox + '@example.org'))
    return email.utils.formataddr((name, mailbox + '@example.org'), charset='utf-8')


def binhex_of(data, tmp):
    src = os.path.join(tmp, 'data.bin')
    with open(src, 'wb') as f:
        f.write(data)
    out = subprocess.run(['/usr/bin/binhex', '-d', src], check=True, capture_output=True).stdout
    return out.replace(b'\r\n', b'\n').replace(b'\n', b'\r\n')


def hexbin_of(coded, tmp):
    folder = tempfile.mkdtemp(dir=tmp)
    src = os.path.join(folder, 'part.hqx')
    with open(src, 'wb') as f:
        f.write(coded)
    subprocess.run(['/usr/bin/hexbin', '-3', src], cwd=folder, check=True, capture_output=True)
    for name in os.listdir(folder):
        if name != 'part.hqx' and not name.endswith(('.info', '.rsrc')):
            with open(os.path.join(folder, name), 'rb') as f:
                return f.read()
    raise RuntimeError('hexbin wrote nothing')


def build(i, rnd, tmp):
    kind = i % 7
    subject = ['A "quoted" (subject) \\ %d' % i,
               None,
               'RAW8BIT %d' % i,
               'Alternative %d' % i,
               'Mixed (nested) %d' % i,
               'Forward and BinHex %d' % i,
               'Image %d' % i][kind]
    text = 'Hello %d\nline with = sign and é\n.dot line\n' % i
    if kind in (0, 1, 2):
        msg = MIMEText(text, 'plain', 'utf-8')
    elif kind == 3:
        msg = MIMEMultipart('alternative')
        msg.attach(MIMEText(text, 'plain', 'utf-8'))
        msg.attach(MIMEText('<p>%s</p>' % text, 'html', 'utf-8'))
    elif kind == 4:
        msg = MIMEMultipart('mixed')
        alt = MIMEMultipart('alternative')
        alt.attach(MIMEText(text, 'plain', 'iso-8859-1'))
        alt.attach(MIMEText('<b>%d</b>' % i, 'html', 'us-ascii'))
        msg.attach(alt)
        pdf = MIMEApplication(rnd.randbytes(3000 + i), 'pdf')
        pdf.add_header('Content-Disposition', 'attachment', filename='report "%d" (v2).pdf' % i)
        msg.attach(pdf)
    elif kind == 5:
        msg = MIMEMultipart('mixed')
        msg.attach(MIMEText(text, 'plain', 'utf-8'))
        inner = MIMEText('inner body %d\n' % i, 'plain', 'us-ascii')
        inner['Subject'] = 'inner %d' % i
        inner['From'] = 'x@example.org'
        msg.attach(MIMEMessage(inner))
        hqx = MIMEBase('application', 'mac-binhex40')
        hqx.set_payload(binhex_of(rnd.randbytes(500 + i), tmp).decode('ascii'))
        hqx.add_header('Content-Disposition', 'attachment', filename='data%d.hqx' % i)
        msg.attach(hqx)
    else:
        msg = MIMEMultipart('mixed')
        msg.attach(MIMEText(text, 'plain', 'utf-8'))
        image = MIMEBase('image', 'png')
        image.set_payload(base64.encodebytes(rnd.randbytes(2000 + 3 * i)).decode('ascii'))
        image['Content-Transfer-Encoding'] = 'base64'
        image.add_header('Content-Disposition', 'inline', filename='pic%d.png' % i)
        msg.attach(image)
    msg['From'] = addr(i)
    msg['To'] = addr(i, 1) + ', ' + addr(i, 2)
    if i % 2:
        msg['Cc'] = addr(i, 3)
    msg['Subject'] = subject if subject else email.header.Header('Grüße €uro %d' % i, 'utf-8').encode()
    msg['Date'] = email.utils.formatdate(1700000000 + 3600 * i)
    msg['Message-ID'] = '<fixture.%d@example.org>' % i
    data = msg.as_bytes(policy=POLICY)
    if kind == 2:
        data = data.replace(b'Subject: RAW8BIT', ('Subject: ' + RAW_8BIT).encode('utf-8'))
    return data


def walk(part, number, parent, parts, tmp):
    """The parts as the structure lists them: a multipart, then its children; a message/rfc822
    part is one part (its inside is not walked)."""
    index = len(parts)
    entry = {'number': number, 'parent': parent,
             'type': part.get_content_maintype(), 'subtype': part.get_content_subtype()}
    parts.append(entry)
    if part.is_multipart() and part.get_content_maintype() == 'multipart':
        entry['type'] = part.get_content_subtype()
        for k, child in enumerate(part.get_payload(), 1):
            walk(child, (number + '.' if number else '') + str(k), index, parts, tmp)
        return
    if part.get_content_type() == 'message/rfc822':
        entry['size'] = len(part.get_payload(0).as_bytes(policy=POLICY))
        return
    raw = part.get_payload(decode=False)
    entry['size'] = len(raw.encode('ascii', 'surrogateescape'))
    entry['cte'] = (part.get('Content-Transfer-Encoding') or '').lower()
    if part.get_content_type() == 'application/mac-binhex40':
        entry['decoded'] = hexbin_of(raw.encode('ascii'), tmp).hex()
    else:
        entry['decoded'] = part.get_payload(decode=True).hex()


def expect(data, tmp):
    msg = email.message_from_bytes(data, policy=email.policy.compat32)
    info = {'msgid': msg['Message-ID'],
            'date': int(email.utils.parsedate_to_datetime(msg['Date']).timestamp()),
            # The header value as it stands in the file (raw 8-bit text included).
            'subject_header': re.search(rb'^Subject: (.*?)\r\n', data, re.M).group(1).decode(
                'utf-8', 'surrogateescape'),
            'from': [list(a) for a in email.utils.getaddresses(msg.get_all('From', []))],
            'to': [list(a) for a in email.utils.getaddresses(msg.get_all('To', []))],
            'cc': [list(a) for a in email.utils.getaddresses(msg.get_all('Cc', []))],
            'multipart': msg.is_multipart()}
    parts = []
    if msg.is_multipart():
        walk(msg, '', -1, parts, tmp)
    else:
        walk(msg, '1', -1, parts, tmp)
    info['parts'] = parts
    if not msg.is_multipart():
        info['body'] = msg.get_payload(decode=True).decode(msg.get_content_charset() or 'latin-1')
    return info


def main():
    out = sys.argv[1]
    rnd = random.Random(42)
    expectations = {}
    with tempfile.TemporaryDirectory() as tmp:
        for i in range(50):
            data = build(i, rnd, tmp)
            with open(os.path.join(out, 'msg%02d.eml' % i), 'wb') as f:
                f.write(data)
            e = expect(data, tmp)
            e['file'] = 'msg%02d.eml' % i
            expectations[e['msgid']] = e
    with open(os.path.join(out, 'expect.json'), 'w') as f:
        json.dump(expectations, f)


if __name__ == '__main__':
    main()
