#!/usr/bin/env python3
"""Runs ESP-IDF's partition tool on many tables in one process.

Usage: parttool_driver.py JOB.json

JOB.json holds {"tool": path of gen_esp32part.py, "dir": a scratch folder,
"tables": [{"csv": text, "flash": "4MB", "args": [more options]}, ...],
"binaries": [hex, ...]}; "args" and "binaries" may be left out. For each table
the driver writes the text as a UTF-8 partitions.csv, runs the tool as a build
would (CSV to binary, with --flash-size), and reads the binary back with the
tool's own reader. Each binary it reads with the tool's reader of binary
tables, the MD5 check on as on its command line. It prints one JSON object:
{"types": {...}, "subtypes": {type: {...}}, "results": [{"exit": code,
"warnings": [names], "readable": bool, "entries": [...], "binary": hex}, ...],
"read": [{"entries": [...]} or {"error": message}, ...]}.

The build environment is taken to define no variable that a table names, so
the tool runs with an empty environment.
"""
import contextlib
import importlib.util
import io
import json
import os
import re
import sys

WARNING = re.compile(r"^WARNING: Partition has name '(.*)' which is a partition (?:type|subtype)")


def load_tool(path):
    spec = importlib.util.spec_from_file_location('esp_parttool', path)
    tool = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(tool)
    return tool


def build(tool, csv_path, bin_path, flash, options):
    """Exit code of the tool's command line for one table, and what it wrote to stderr."""
    sys.argv = [
        'gen_esp32part.py', csv_path, bin_path, '--flash-size', flash,
        '--offset', '0x8000', '--primary-bootloader-offset', '0x1000',
    ] + options
    messages = io.StringIO()
    with contextlib.redirect_stderr(messages):
        try:
            tool.main()
            code = 0
        except tool.InputError:
            code = 2
        except SystemExit as stop:
            code = stop.code if isinstance(stop.code, int) else 1
        except Exception:  # the tool's own command line ends with a trace and code 1
            code = 1
    return code, messages.getvalue()


def read_binary(tool, data):
    """The entries the tool reads from a binary; raises what the tool raises."""
    with contextlib.redirect_stderr(io.StringIO()):
        table = tool.PartitionTable.from_binary(data)
    return [
        {
            'name': p.name,
            'type': p.type,
            'subtype': p.subtype,
            'offset': p.offset,
            'size': p.size,
            'flags': p.get_flags_list(),
        }
        for p in table
    ]


def read_back(tool, data):
    try:
        return read_binary(tool, data)
    except Exception:
        return None


def main():
    with open(sys.argv[1], encoding='utf-8') as f:
        job = json.load(f)
    tool = load_tool(job['tool'])
    os.environ.clear()
    csv_path = os.path.join(job['dir'], 'partitions.csv')
    bin_path = os.path.join(job['dir'], 'partitions.bin')
    results = []
    for table in job['tables']:
        with open(csv_path, 'wb') as f:
            f.write(table['csv'].encode('utf-8'))
        if os.path.exists(bin_path):
            os.remove(bin_path)
        code, messages = build(tool, csv_path, bin_path, table['flash'], table.get('args', []))
        result = {
            'exit': code,
            'warnings': [m.group(1) for m in map(WARNING.match, messages.splitlines()) if m],
        }
        if code == 0:
            with open(bin_path, 'rb') as f:
                data = f.read()
            entries = read_back(tool, data)
            result['readable'] = entries is not None
            result['entries'] = entries or []
            result['binary'] = data.hex()
        results.append(result)
    tool.md5sum = True
    read = []
    for data in job.get('binaries', []):
        try:
            read.append({'entries': read_binary(tool, bytes.fromhex(data))})
        except Exception as error:  # the tool's own errors, and Python's (a name not UTF-8)
            read.append({'error': '%s: %s' % (type(error).__name__, error)})
    json.dump(
        {
            'types': tool.TYPES,
            'subtypes': {str(t): names for t, names in tool.SUBTYPES.items()},
            'results': results,
            'read': read,
        },
        sys.stdout,
    )


if __name__ == '__main__':
    main()
