#!/usr/bin/env python3
"""A misbehaving lircd on a unix socket: VERSION and LIST as lircd answers them; SEND_ONCE of
remote tuner answered by the key's name: KEY_ERR an ERROR, KEY_GARBAGE no reply block,
KEY_SILENT nothing at all, KEY_CLOSE a closed connection, any other key SUCCESS.
Every command is logged as "<epoch ms> <command>"."""
import asyncio
import sys
import time

KEYS = ["KEY_ERR", "KEY_GARBAGE", "KEY_SILENT", "KEY_CLOSE", "KEY_OK"]


def block(cmd, ok, data=()):
    s = "BEGIN\n%s\n%s\n" % (cmd, "SUCCESS" if ok else "ERROR")
    if data:
        s += "DATA\n%d\n%s\n" % (len(data), "\n".join(data))
    return (s + "END\n").encode()


async def client(reader, writer, log):
    held = []
    try:
        while True:
            line = await reader.readline()
            if not line:
                break
            cmd = line.decode(errors="replace").strip()
            with open(log, "a") as f:
                f.write("%d %s\n" % (int(time.time() * 1000), cmd))
            words = cmd.split()
            if cmd == "VERSION":
                writer.write(block(cmd, True, ["0.10.1"]))
            elif cmd == "LIST":
                writer.write(block(cmd, True, ["tuner"]))
            elif cmd == "LIST tuner":
                writer.write(block(cmd, True, ["%016x %s" % (i, k) for i, k in enumerate(KEYS)]))
            elif len(words) == 3 and words[0] == "SEND_ONCE":
                key = words[2]
                if key == "KEY_ERR":
                    writer.write(block(cmd, False, ['transmission failed']))
                elif key == "KEY_GARBAGE":
                    writer.write(b"BEGIN\n" + cmd.encode() + b"\nWHAT\x01\n")
                elif key == "KEY_SILENT":
                    held.append(writer)
                    await asyncio.sleep(3600)
                elif key == "KEY_CLOSE":
                    break
                else:
                    writer.write(block(cmd, True))
            else:
                writer.write(block(cmd, False, ['unknown directive: "%s"' % cmd]))
            await writer.drain()
    finally:
        writer.close()


async def main(path, log):
    server = await asyncio.start_unix_server(lambda r, w: client(r, w, log), path=path)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1], sys.argv[2]))
