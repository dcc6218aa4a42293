#!/usr/bin/python3
"""A scripted FTP client for tests, with the standard library's ftplib.

    ftp_client.py <source address> <server address> <port>

Logs in as "user"/"pass" from the source address and prints "READY", then
takes one order per line on standard input:
  <command>                      sends it and prints "REPLY <reply>"
  CONNECT <source> <host> <port> opens a TCP connection from the source
                                 address and prints "CLOSED" when the other
                                 side closes it within 5 s, else "OPEN"
"""

import ftplib
import socket
import sys


def connect(source, host, port):
    conn = socket.create_connection((host, int(port)), timeout=5,
                                    source_address=(source, 0))
    try:
        conn.settimeout(5)
        return "CLOSED" if conn.recv(1) == b"" else "OPEN"
    except socket.timeout:
        return "OPEN"
    except ConnectionError:
        return "CLOSED"
    finally:
        conn.close()


def main():
    source, host, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
    ftp = ftplib.FTP(timeout=20)
    ftp.connect(host, port, source_address=(source, 0))
    ftp.login("user", "pass")
    print("READY", flush=True)
    for line in sys.stdin:
        order = line.strip()
        if not order:
            continue
        if order.startswith("CONNECT "):
            print(connect(*order.split()[1:]), flush=True)
            continue
        try:
            print("REPLY", ftp.sendcmd(order), flush=True)
        except ftplib.all_errors as e:
            print("REPLY", e, flush=True)


if __name__ == "__main__":
    main()
