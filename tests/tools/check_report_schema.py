#!/usr/bin/env python3
"""Checks a JSON document against a JSON Schema (draft 2020-12).

    check_report_schema.py SCHEMA DOCUMENT

The document must be strict UTF-8 and strict JSON (no NaN, no duplicate
members). Exit status 0 when it is valid, 1 with one line per violation on
standard output when it is not, 2 when the schema or the document cannot be
read.
"""
import json
import sys

import jsonschema


def no_duplicates(pairs):
    seen = {}
    for key, value in pairs:
        if key in seen:
            raise ValueError("duplicate member " + repr(key))
        seen[key] = value
    return seen


def refuse_constant(name):
    raise ValueError("not JSON: " + name)


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    try:
        with open(argv[1], encoding="utf-8") as f:
            schema = json.load(f)
        jsonschema.Draft202012Validator.check_schema(schema)
    except (OSError, ValueError, jsonschema.SchemaError) as e:
        print("schema %s: %s" % (argv[1], e), file=sys.stderr)
        return 2
    try:
        with open(argv[2], "rb") as f:
            text = f.read().decode("utf-8")
        document = json.loads(text, object_pairs_hook=no_duplicates, parse_constant=refuse_constant)
    except (OSError, ValueError) as e:
        print("document: %s" % e)
        return 1
    validator = jsonschema.Draft202012Validator(schema, format_checker=jsonschema.FormatChecker())
    errors = sorted(validator.iter_errors(document), key=lambda e: list(e.absolute_path))
    for e in errors:
        path = "/" + "/".join(str(p) for p in e.absolute_path)
        print("%s: %s" % (path, e.message))
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
