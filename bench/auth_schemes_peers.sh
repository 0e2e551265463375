#!/usr/bin/env bash
# The scheme answers beside Python's (see bench/auth_schemes.cpp): urllib's Digest handler
# answering the same challenge, python3-ntlm-auth computing the LM and NT responses for the same
# nonce (ntlm_compatibility 0; MD4 through OpenSSL's legacy provider).
# Usage: bench/auth_schemes_peers.sh [build folder] (default build/rel, Release).
set -euo pipefail
. "$(dirname "$0")/peers_common.sh"
praxo_bench_build "${1:-}" bench_auth_schemes

conf=$(mktemp)
trap 'rm -f "$conf"' EXIT
printf 'openssl_conf = openssl_init\n[openssl_init]\nproviders = providers\n[providers]\ndefault = active\nlegacy = active\n[active]\nactivate = 1\n' >"$conf"
OPENSSL_CONF=$conf /usr/bin/python3 - <<'PY'
import binascii, timeit, urllib.request
from ntlm_auth.compute_response import ComputeResponse
from ntlm_auth.messages import ChallengeMessage

challenge = {"realm": "testrealm@host.com", "qop": "auth",
             "nonce": "dcd98b7102dd2f0e8b11d0f600bfb0c093",
             "opaque": "5ccc069c403ebaf9f0171e9517f40e41"}
def digest():
    mgr = urllib.request.HTTPPasswordMgr()
    mgr.add_password("testrealm@host.com", "http://host.com/", "Mufasa", "Circle Of Life")
    handler = urllib.request.HTTPDigestAuthHandler(mgr)
    req = urllib.request.Request("http://host.com/dir/index.html")
    return handler.get_authorization(req, challenge)

msg2 = binascii.unhexlify("4e544c4d53535000020000000000000000000000058200000123456789abcdef"
                          "00000000000000000000000000000000")
def ntlm():
    cr = ComputeResponse("User", "Password", "Domain", ChallengeMessage(msg2), 0)
    lm = cr.get_lm_challenge_response()
    return cr.get_nt_challenge_response(lm)[0]

for name, fn in (("urllib Digest answer", digest), ("ntlm-auth LM and NT responses", ntlm)):
    n = 5000
    t = min(timeit.repeat(fn, number=n, repeat=5)) / n
    print("python %s: %.2f us" % (name, t * 1e6))
PY
"$build/bench/bench_auth_schemes" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
