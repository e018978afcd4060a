#!/usr/bin/env python3
"""Validates one JSON document against one NMOS schema (JSON Schema Draft 4), resolving the
schema's relative references from its own folder.

    schema_check.py SCHEMA_FILE DOCUMENT_FILE

Exit 0: valid. 1: invalid, each error on its own line. 2: the check itself cannot run (no
jsonschema module, unreadable files).
"""
import json
import pathlib
import sys


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        import jsonschema
    except ImportError:
        print("python3-jsonschema is not installed", file=sys.stderr)
        return 2
    schema_path = pathlib.Path(sys.argv[1]).resolve()
    try:
        schema = json.loads(schema_path.read_text())
        document = json.loads(pathlib.Path(sys.argv[2]).read_text())
    except (OSError, ValueError) as error:
        print(f"cannot read: {error}", file=sys.stderr)
        return 2

    def load(uri):
        name = uri.split("/")[-1]
        return json.loads((schema_path.parent / name).read_text())

    try:
        from referencing import Registry, Resource
        from referencing.jsonschema import DRAFT4

        def retrieve(uri):
            return Resource.from_contents(load(uri), default_specification=DRAFT4)

        registry = Registry(retrieve=retrieve)
        schema = dict(schema)
        schema.setdefault("id", schema_path.as_uri())
        validator = jsonschema.Draft4Validator(schema, registry=registry,
                                               format_checker=jsonschema.Draft4Validator.FORMAT_CHECKER)
    except ImportError:
        resolver = jsonschema.RefResolver(base_uri=schema_path.parent.as_uri() + "/", referrer=schema)
        validator = jsonschema.Draft4Validator(schema, resolver=resolver)

    errors = sorted(validator.iter_errors(document), key=lambda e: list(e.absolute_path))
    for error in errors:
        path = "/".join(str(p) for p in error.absolute_path)
        print(f"{path or '(document)'}: {error.message}")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
