#!/usr/bin/env python3
"""Writes app/hot_text.ld: the functions a plain run executes, placed side by side at the start of
the program's code.

    tools/order_hot_text.py [BUILD-FOLDER]      (default: build, already built; needs valgrind)

The kernel maps a program's code in windows of 64 KiB around each page it touches, so a run that
calls forty functions spread over a megabyte of code holds most of the megabyte. The runs profiled
here are the ones a user starts most: the usage text, and a field waited for on a line and written
to a file that is new or already there, short and long; the usage text with the ports mapped and
without (where the machine's serial ports are looked for). Each is run under callgrind; the input
sections (one per function, or a whole object where the library has no per-function sections) that
hold an executed function are looked up in the link map and listed in the script.
"""

import os
import pty
import re
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SCRIPT = os.path.join(ROOT, "app", "hot_text.ld")
SHORT_FIELD = b"4006381333931\r\n"
LONG_FIELD = b"7" * 32750 + b"\r"
START_WAIT = 3.0  # seconds valgrind needs to reach the wait for the first character
END_WAIT = 60


def profile(binary, folder, args, sent, keep_file, mapped=True):
    """Runs the binary under callgrind; returns the file callgrind wrote."""
    out = os.path.join(folder, "callgrind.%d" % len(os.listdir(folder)))
    work = os.path.join(folder, "run")
    os.makedirs(work, exist_ok=True)
    field = os.path.join(work, "FIELD.TXT")
    if keep_file:
        with open(field, "w") as f:
            f.write("old\n")
    elif os.path.exists(field):
        os.unlink(field)
    master, slave = pty.openpty()
    env = {"PATH": "/usr/bin:/bin"}
    if mapped:
        env.update({"SCANPIPE_COM1": os.ttyname(slave), "SCANPIPE_COM2": "", "SCANPIPE_COM3": "", "SCANPIPE_COM4": ""})
    run = subprocess.Popen(["valgrind", "--tool=callgrind", "--demangle=no", "--callgrind-out-file=" + out,
                            binary] + args, cwd=work, env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if sent:
        time.sleep(START_WAIT)
        for start in range(0, len(sent), 4096):
            os.write(master, sent[start:start + 4096])
    run.wait(timeout=END_WAIT)
    os.close(master)
    os.close(slave)
    return out


def executed_functions(profile_file, binary):
    """The names (or 0x addresses) of the functions of the binary that ran."""
    objects, functions, found = {}, {}, set()
    current = None
    for line in open(profile_file, errors="replace"):
        match = re.match(r"^(c?ob|c?fn)=\((\d+)\)(?: (.*))?$", line.rstrip("\n"))
        if not match:
            continue
        kind, number, name = match.groups()
        table = objects if kind.endswith("ob") else functions
        if name:
            table[number] = name
        if kind == "ob":
            current = objects[number]
        elif kind == "fn" and current and os.path.realpath(current) == os.path.realpath(binary):
            found.add(re.sub(r"'\d+$", "", functions[number]))
    return found


def symbol_addresses(binary):
    addresses = {}
    listing = subprocess.run(["nm", binary], capture_output=True, text=True, check=True).stdout
    for line in listing.splitlines():
        fields = line.split()
        if len(fields) == 3:
            addresses.setdefault(fields[2], int(fields[0], 16))
    return addresses


def text_sections(map_file):
    """(address, size, section, input file) of every code input section placed in the link."""
    sections, pending = [], None
    for line in open(map_file):
        line = line.rstrip("\n")
        whole = re.match(r"^ (\.text\S*)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S+)$", line)
        if whole:
            sections.append((int(whole[2], 16), int(whole[3], 16), whole[1], whole[4]))
            pending = None
            continue
        if pending:
            rest = re.match(r"^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S+)$", line)
            if rest:
                sections.append((int(rest[1], 16), int(rest[2], 16), pending, rest[3]))
        named = re.match(r"^ (\.text\S*)$", line)
        pending = named[1] if named else None
    return sorted(s for s in sections if s[1] > 0)


def pattern(section, input_file):
    """The script's line for one input section: by its name, or by its object where it is a whole .text."""
    if section != ".text":
        return "    *(%s)" % section
    member = re.match(r"^(?:.*/)?([^/(]+)\((.+)\)$", input_file)
    if member:
        return "    *%s:%s(.text)" % member.groups()
    return "    *%s(.text)" % os.path.basename(input_file)


def write_script(lines):
    with open(SCRIPT, "w") as script:
        script.write("/* The functions a plain run executes, side by side at the start of the code, so that the\n"
                     "   windows the kernel maps around each touched page hold them and little else.\n"
                     "   Written by tools/order_hot_text.py; a function missing here only costs memory. */\n")
        script.write("SECTIONS\n{\n  .text.hot_run : ALIGN(64)\n  {\n")
        # The C library calls _fini at every exit; in its own section after all the code it would
        # map a window of cold code around it.
        script.write("    KEEP (*(SORT_NONE(.fini)))\n")
        script.write("".join(line + "\n" for line in lines) + "  }\n}\nINSERT BEFORE .text;\n")


def build_program(build):
    subprocess.run(["cmake", "--build", build, "--target", "scanpipe"], check=True, stdout=subprocess.DEVNULL)


def profiled_names(binary):
    names = set()
    with tempfile.TemporaryDirectory() as folder:
        for mapped in (False, True):
            names |= executed_functions(profile(binary, folder, [], b"", False, mapped), binary)
        for sent in (SHORT_FIELD, LONG_FIELD):
            for keep in (False, True):
                names |= executed_functions(profile(binary, folder, ["COM1,FIELD.TXT"], sent, keep), binary)
    return names


def hot_lines(build, names):
    binary = os.path.join(build, "scanpipe")
    sections = text_sections(os.path.join(build, "scanpipe.map"))
    addresses = symbol_addresses(binary)
    found = {}
    for name in names:
        address = int(name, 16) if name.startswith("0x") else addresses.get(name)
        if address is None:
            continue
        for start, length, section, input_file in sections:
            if start <= address < start + length:
                found[pattern(section, input_file)] = length
                break
    return found


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    binary = os.path.join(build, "scanpipe")
    # First in the linker's own order, so that the list does not depend on the one before it; then
    # in the new order, where valgrind tells apart the cold parts of functions it had counted in
    # the code beside them. Valgrind names no object for the ordered code, so the second pass only
    # adds what ran outside it.
    write_script([])
    build_program(build)
    found = hot_lines(build, profiled_names(binary))
    write_script(sorted(found))
    build_program(build)
    found.update(hot_lines(build, profiled_names(binary)))
    write_script(sorted(found))
    build_program(build)
    print("order_hot_text: %d sections, %d bytes, in %s" % (len(found), sum(found.values()),
                                                          os.path.relpath(SCRIPT, ROOT)))


if __name__ == "__main__":
    main()
