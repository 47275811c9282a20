#!/usr/bin/python3
"""A peer for the benchmark: the same job as osc_quarnel's NEXT key, written the way a short
Python tool does it, with Debian's pynput (which hears keys through the X server's RECORD
extension, as osc_quarnel does) and a socket: Right Arrow sends /slide/next 1, and 50 ms later 0,
to 127.0.0.1:PORT. No settings file, no window, no log.
Usage (on an X display): python_peer.py PORT"""
import socket
import struct
import sys
import threading

from pynput import keyboard


def datagram(value):
    address = b"/slide/next\0"  # 12 bytes: already a multiple of four
    return address + b",i\0\0" + struct.pack(">i", value)


def main():
    destination = ("127.0.0.1", int(sys.argv[1]))
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    one, zero = datagram(1), datagram(0)

    def on_press(key):
        if key == keyboard.Key.right:
            udp.sendto(one, destination)
            threading.Timer(0.05, udp.sendto, (zero, destination)).start()

    with keyboard.Listener(on_press=on_press) as listener:
        listener.join()


if __name__ == "__main__":
    main()
