"""Python's imaplib against the library's IMAP4 server: one session through every command the
server's built-in behaviours answer. Arguments: port, user, the folder of the maildir, and the
names of the five message files in INBOX. The password comes in IMAP_PASSWORD. Prints "ok"."""
import imaplib
import os
import ssl
import sys

port, user, maildir = int(sys.argv[1]), sys.argv[2], sys.argv[3]
password = os.environ["IMAP_PASSWORD"]


def check(condition, what):
    if not condition:
        print("FAILED:", what)
        sys.exit(1)


def raw(name):
    with open(os.path.join(maildir, "cur", name), "rb") as f:
        return f.read()


m = imaplib.IMAP4("127.0.0.1", port)
check(b"STARTTLS" in m.capability()[1][0], "STARTTLS offered")
context = ssl.create_default_context()
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE
m.starttls(context)
check(b"STARTTLS" not in m.capability()[1][0], "STARTTLS not offered again")
typ, data = m.login(user, password)  # imaplib sends the password as a quoted string
check(typ == "OK", "login")

typ, data = m.select("INBOX")
check(typ == "OK" and data == [b"5"], "SELECT count %r" % data)
check(m.untagged_responses.get("UIDVALIDITY"), "UIDVALIDITY")
check(m.untagged_responses.get("UIDNEXT") == [b"6"], "UIDNEXT")
check(b"\\Seen" in m.untagged_responses["FLAGS"][0], "FLAGS")
check("READ-WRITE" in m.untagged_responses, "READ-WRITE")

typ, data = m.fetch("1:3,5", "(UID)")
check([d for d in data] == [b"1 (UID 1)", b"2 (UID 2)", b"3 (UID 3)", b"5 (UID 5)"], "1:3,5 %r" % data)
typ, data = m.fetch("1", "(FLAGS)")
check(data == [b"1 (FLAGS (\\Seen))"], "FLAGS %r" % data)
files = sorted(os.listdir(os.path.join(maildir, "cur")))
for n, name in enumerate(files, 1):
    message = raw(name)
    typ, data = m.fetch(str(n), "(BODY.PEEK[])")
    check(data[0][1] == message, "BODY.PEEK[] of %d byte-exact" % n)
    typ, data = m.fetch(str(n), "(RFC822.SIZE)")
    check(data == [b"%d (RFC822.SIZE %d)" % (n, len(message))], "RFC822.SIZE %r" % data)
    typ, data = m.fetch(str(n), "(RFC822.HEADER)")
    check(data[0][1] == message[: message.index(b"\r\n\r\n") + 4], "RFC822.HEADER of %d" % n)

typ, data = m.search(None, "SUBJECT", '"caf"')
check(typ == "OK" and data == [b"3"], "SEARCH %r" % data)
typ, data = m.uid("SEARCH", "FROM", "sender4")
check(data == [b"4"], "UID SEARCH %r" % data)

check(m.list()[1] == [b'() "." "INBOX"', b'() "." "Sent"'], "LIST %r" % (m.list(),))
check(m.lsub()[1] == [b'() "." "INBOX"', b'() "." "Sent"'], "LSUB")
check(m.create("Entw&APw-rfe")[0] == "OK", "CREATE")
check(os.path.isdir(os.path.join(maildir, ".Entw&APw-rfe", "cur")), "CREATE on disk")
check(m.create("../x")[0] == "NO", "CREATE ../x refused")
check(m.rename("Entw&APw-rfe", "Drafts")[0] == "OK", "RENAME")
check(m.status("Drafts", "(MESSAGES UIDNEXT)")[1] == [b'"Drafts" (MESSAGES 0 UIDNEXT 1)'], "STATUS")

typ, data = m.append("Drafts", None, None, b"Subject: appended\r\n\r\n\xe9t\xe9\r\n")
check(typ == "OK", "APPEND")
check(m.copy("1:2", "Drafts")[0] == "OK", "COPY")
check(m.status("Drafts", "(MESSAGES)")[1] == [b'"Drafts" (MESSAGES 3)'], "STATUS after COPY")

typ, data = m.store("2:3", "+FLAGS", "(\\Deleted)")
check(data == [b"2 (FLAGS (\\Deleted))", b"3 (FLAGS (\\Deleted))"], "STORE %r" % data)
typ, data = m.expunge()
check(typ == "OK" and data == [b"2", b"2"], "EXPUNGE %r" % data)
typ, data = m.fetch("1:*", "(UID)")
check(data == [b"1 (UID 1)", b"2 (UID 4)", b"3 (UID 5)"], "after EXPUNGE %r" % data)

# EXAMINE then CLOSE loses nothing, whatever is flagged.
m.select("Drafts", readonly=True)
check("READ-ONLY" in m.untagged_responses, "READ-ONLY")
check(m.close()[0] == "OK", "CLOSE")
check(m.status("Drafts", "(MESSAGES)")[1] == [b'"Drafts" (MESSAGES 3)'], "EXAMINE then CLOSE")
check(m.delete("Drafts")[0] == "OK", "DELETE")

# The test's storage event fails for this name: a handler exception ends the command with BAD.
try:
    m.status("Broken", "(MESSAGES)")
    check(False, "a failing storage event")
except imaplib.IMAP4.error as e:
    check("BAD" in str(e) or "storage" in str(e), "BAD for a failing event: %s" % e)
check(m.noop()[0] == "OK", "session goes on")
m.logout()
print("ok")
