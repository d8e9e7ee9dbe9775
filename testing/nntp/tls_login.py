# A news client run as a black box by the server tests: Python's nntplib
# logs in over STARTTLS on the plain port and over TLS from the first byte
# on the TLS port, and reads a group each time.
#
#   tls_login.py PORT TLS-PORT CERTIFICATE USER PASSWORD GROUP
#
# Prints "starttls COUNT" and "implicit COUNT"; exits 1 on any error.
import ssl
import sys
import warnings

warnings.simplefilter("ignore", DeprecationWarning)
import nntplib  # noqa: E402

port, tls_port, certificate, user, password, group = sys.argv[1:7]
context = ssl.create_default_context(cafile=certificate)
context.check_hostname = False

plain = nntplib.NNTP("127.0.0.1", int(port), timeout=30)
plain.starttls(context)
plain.login(user, password, usenetrc=False)
print("starttls", plain.group(group)[1])
plain.quit()

implicit = nntplib.NNTP_SSL("127.0.0.1", int(tls_port), ssl_context=context, timeout=30)
implicit.login(user, password, usenetrc=False)
print("implicit", implicit.group(group)[1])
implicit.quit()
