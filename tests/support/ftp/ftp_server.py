#!/usr/bin/python3
"""An FTP server for tests: pyftpdlib on a given address, port 0.

    ftp_server.py <address> <root folder>

One user "user" with password "pass" and full rights in the root folder.
Prints "LISTEN <port>" once it listens, then pyftpdlib's debug log (every
command received and every reply sent, with the peer's address).
"""

import logging
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    address, root = sys.argv[1], sys.argv[2]
    authorizer = DummyAuthorizer()
    authorizer.add_user("user", "pass", root, perm="elradfmwMT")
    handler = FTPHandler
    handler.authorizer = authorizer
    logging.basicConfig(level=logging.DEBUG, stream=sys.stdout,
                        format="%(message)s")
    server = FTPServer((address, 0), handler)
    print("LISTEN %d" % server.socket.getsockname()[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
