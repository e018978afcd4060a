#!/usr/bin/env python3
"""Validates JSON documents against NMOS schemas (JSON Schema Draft 4), resolving each
schema's relative references from its own folder. One run checks many pairs, as Python's start
costs more than the checks.

    schema_check.py SCHEMA_FILE DOCUMENT_FILE [SCHEMA_FILE DOCUMENT_FILE ...]

Exit 0: all valid. 1: some invalid, each error on its own line naming its document. 2: the check
itself cannot run (no jsonschema module, unreadable files).
"""
import json
import pathlib
import sys


def check(jsonschema, schema_path, document_path):
    schema = json.loads(schema_path.read_text())
    document = json.loads(pathlib.Path(document_path).read_text())

    def load(uri):
        return json.loads((schema_path.parent / uri.split("/")[-1]).read_text())

    try:
        from referencing import Registry, Resource
        from referencing.jsonschema import DRAFT4

        def retrieve(uri):
            return Resource.from_contents(load(uri), default_specification=DRAFT4)

        schema = dict(schema)
        schema.setdefault("id", schema_path.as_uri())
        validator = jsonschema.Draft4Validator(schema, registry=Registry(retrieve=retrieve),
                                               format_checker=jsonschema.Draft4Validator.FORMAT_CHECKER)
    except ImportError:
        resolver = jsonschema.RefResolver(base_uri=schema_path.parent.as_uri() + "/", referrer=schema)
        validator = jsonschema.Draft4Validator(schema, resolver=resolver)
    errors = sorted(validator.iter_errors(document), key=lambda e: list(e.absolute_path))
    return [f"{document_path} ({schema_path.name}) {'/'.join(str(p) for p in e.absolute_path) or '(document)'}: "
            f"{e.message}" for e in errors]


def main():
    args = sys.argv[1:]
    if not args or len(args) % 2 != 0:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        import jsonschema
    except ImportError:
        print("python3-jsonschema is not installed", file=sys.stderr)
        return 2
    errors = []
    for schema_file, document_file in zip(args[0::2], args[1::2]):
        try:
            errors += check(jsonschema, pathlib.Path(schema_file).resolve(), document_file)
        except (OSError, ValueError) as error:
            print(f"cannot read: {error}", file=sys.stderr)
            return 2
    for line in errors:
        print(line)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
