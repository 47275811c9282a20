#!/usr/bin/env python3
"""A name server for tests: answers every A query with 127.0.0.1, each one late, but for a name
whose first label is "dead", which it never answers (a name server gone quiet for it).

Usage: slow_name_server.py ADDRESS DELAY_SECONDS
Prints "ready" once it listens on ADDRESS port 53, then "query NAME" for each query received and
"answered NAME" once its answer is sent.
"""
import socket
import struct
import sys
import threading
import time

address, delay = sys.argv[1], float(sys.argv[2])
server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
server.bind((address, 53))
print("ready", flush=True)


def answer(query, client, name):
    time.sleep(delay)
    end = 12  # the question's name: length-prefixed labels up to an empty one
    while query[end]:
        end += query[end] + 1
    qtype = struct.unpack("!H", query[end + 1:end + 3])[0]
    question = query[12:end + 5]
    record = b""
    if qtype == 1:  # A: a pointer to the question's name, IN, 60 s, 127.0.0.1
        record = struct.pack("!HHHIH4B", 0xC00C, 1, 1, 60, 4, 127, 0, 0, 1)
    # Same id; a recursive answer without error; one question and the record, if any.
    header = query[:2] + struct.pack("!HHHHH", 0x8180, 1, 1 if record else 0, 0, 0)
    server.sendto(header + question + record, client)
    print("answered " + name, flush=True)


while True:
    query, client = server.recvfrom(512)
    labels, i = [], 12
    while query[i]:
        labels.append(query[i + 1:i + 1 + query[i]].decode("ascii", "replace"))
        i += query[i] + 1
    print("query " + ".".join(labels), flush=True)
    if labels and labels[0] == "dead":
        continue
    threading.Thread(target=answer, args=(query, client, ".".join(labels)), daemon=True).start()
