"""A zeep client of demo-service, given nothing but the WSDL's URL: SetValue with the text, then
GetValue; exit status 0 when the same text came back. Run by Debian's /usr/bin/python3, which sees
Debian's python3-zeep.

    /usr/bin/python3 DemoServiceZeep.py WSDL_URL TEXT
"""
import sys

import zeep
import zeep.transports


def main():
    wsdl_url, text = sys.argv[1], sys.argv[2]
    session_free = zeep.transports.Transport(timeout=30, operation_timeout=30)
    session_free.session.trust_env = False  # no proxy from the environment: the service is on loopback
    client = zeep.Client(wsdl=wsdl_url, transport=session_free)
    client.service.SetValue(aValue=text)
    got = client.service.GetValue()
    if got != text:
        print("different text back: sent %r, got %r" % (text, got))
        return 1
    print("same text back: %r" % got)
    return 0


if __name__ == "__main__":
    sys.exit(main())
