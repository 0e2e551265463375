# An aiosmtpd server for the tests: listens on a free loopback port, prints "PORT <n>", then one
# line per delivered message: "MSG <mail from> <recipients joined by LF> <DATA bytes> <tls 0/1>
# <login>", each field in hex (the DATA bytes as the handler got them, dot-stuffing undone).
#   --tls CERT KEY       offer STARTTLS with this certificate
#   --require-starttls   refuse every command but EHLO, NOOP, QUIT and STARTTLS before TLS
#   --user NAME:PASS     accept AUTH PLAIN and LOGIN for this user (also without TLS)
#   --refuse ADDRESS     refuse this recipient with 550 5.1.1
import asyncio, ssl, sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

args = sys.argv[1:]
tls_context = None
require_starttls = False
users = {}
refused = set()
while args:
    option = args.pop(0)
    if option == '--tls':
        tls_context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        tls_context.load_cert_chain(args.pop(0), args.pop(0))
    elif option == '--require-starttls':
        require_starttls = True
    elif option == '--user':
        name, password = args.pop(0).split(':', 1)
        users[name.encode()] = password.encode()
    elif option == '--refuse':
        refused.add(args.pop(0).lower())
    else:
        sys.exit('unknown option ' + option)


def hexed(data):
    if isinstance(data, str):
        data = data.encode('utf-8', 'surrogateescape')
    return data.hex() or '-'


class Handler:
    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.lower() in refused:
            return '550 5.1.1 No such user here'
        envelope.rcpt_tos.append(address)
        return '250 2.1.5 OK'

    async def handle_DATA(self, server, session, envelope):
        login = session.auth_data if session.authenticated and session.auth_data else b''
        fields = [hexed(envelope.mail_from or ''), hexed('\n'.join(envelope.rcpt_tos)),
                  hexed(envelope.original_content or b''), '1' if session.ssl else '0',
                  hexed(login)]
        print('MSG ' + ' '.join(fields), flush=True)
        return '250 2.0.0 Message accepted for delivery'


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = isinstance(auth_data, LoginPassword) and users.get(auth_data.login) == auth_data.password
    return AuthResult(success=ok, handled=False, auth_data=auth_data.login if ok else None)


def factory():
    return SMTP(Handler(), hostname='aiosmtpd.test', tls_context=tls_context,
                require_starttls=require_starttls, authenticator=authenticator if users else None,
                auth_require_tls=False, auth_exclude_mechanism=[] if users else None)


async def main():
    server = await asyncio.get_running_loop().create_server(factory, '127.0.0.1', 0)
    print('PORT %d' % server.sockets[0].getsockname()[1], flush=True)
    async with server:
        await server.serve_forever()

asyncio.run(main())
