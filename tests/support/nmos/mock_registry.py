#!/usr/bin/env python3
"""A small IS-04 v1.3 registry for tests: the registration and health endpoints, and the query
API's lists. Each registration body is checked against the public schemas (the envelope, then the
resource) and its parents must be registered first; a failed check answers 400 with the reason.

    mock_registry.py [--port N] [--address A] [--schemas DIR] [--fronts N]

--port 0 takes a free port. --fronts N serves N registries of one cluster, on ports of their own
that share what is registered (as the registration APIs of one registry do). Once serving it
prints "port N" on a line of its own for each, in order.

Test endpoints (not part of IS-04), on any of the ports:
    GET  /x-mock/calls   every request so far but GETs: [{"method", "path", "status", "type", "id",
                         "port", "headers"}], port the one that took it, headers as sent
    POST /x-mock/fault   {"method": "POST", "path": "/x-nmos/registration/", "status": 500,
                          "count": 1, "delay": 0.0, "type": "receiver", "port": N}: the next count
                          requests whose method and path begin so (and, with "type", whose
                          body registers that type; with "port", that one port takes) answer status
                          (0: no answer, the connection is held for delay seconds and closed), with
                          "body" that text as it is instead of an error document; count
                          -1 for every one. It replaces the fault of the same port (or of none); {}
                          clears every fault.
    POST /x-mock/close   {"port": N}: that port stops listening, so connections to it are refused.
"""
import argparse
import json
import pathlib
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

BASE = "/x-nmos/registration/v1.3/"
QUERY = "/x-nmos/query/v1.3/"
TYPES = {"node": "nodes", "device": "devices", "source": "sources", "flow": "flows", "sender": "senders",
         "receiver": "receivers"}
# The parent each kind of resource names, and the kind the parent must be.
PARENTS = {"device": [("node_id", "node")], "source": [("device_id", "device")],
           "flow": [("device_id", "device"), ("source_id", "source")], "sender": [("device_id", "device")],
           "receiver": [("device_id", "device")]}
# Removing a resource removes what hangs from it, as a registry's garbage collection would.
CHILDREN = {"node": [("device", "node_id")], "device": [("source", "device_id"), ("flow", "device_id"),
                                                       ("sender", "device_id"), ("receiver", "device_id")],
            "source": [("flow", "source_id")]}


class Registry:
    def __init__(self, schemas):
        self.lock = threading.Lock()
        self.resources = {kind: {} for kind in TYPES}
        self.calls = []
        self.faults = []
        self.schemas = pathlib.Path(schemas)
        self.validators = {}

    def validator(self, name):
        if name not in self.validators:
            import jsonschema
            path = (self.schemas / name).resolve()
            schema = json.loads(path.read_text())
            try:
                from referencing import Registry as RefRegistry, Resource
                from referencing.jsonschema import DRAFT4

                def retrieve(uri):
                    return Resource.from_contents(json.loads((path.parent / uri.split("/")[-1]).read_text()),
                                                  default_specification=DRAFT4)

                schema = dict(schema)
                schema.setdefault("id", path.as_uri())
                self.validators[name] = jsonschema.Draft4Validator(schema, registry=RefRegistry(retrieve=retrieve))
            except ImportError:
                resolver = jsonschema.RefResolver(base_uri=path.parent.as_uri() + "/", referrer=schema)
                self.validators[name] = jsonschema.Draft4Validator(schema, resolver=resolver)
        return self.validators[name]

    def check(self, name, document):
        errors = sorted(self.validator(name).iter_errors(document), key=lambda e: list(e.absolute_path))
        return "; ".join(f"{'/'.join(str(p) for p in e.absolute_path) or '(document)'}: {e.message}"
                         for e in errors)

    def take_fault(self, method, path, body, port):
        for fault in self.faults:
            if fault.get("port", port) != port:
                continue
            if "type" in fault:
                try:
                    if json.loads(body).get("type") != fault["type"]:
                        continue
                except (ValueError, AttributeError):
                    continue
            if method.startswith(fault.get("method", "")) and path.startswith(fault.get("path", "")):
                if fault.get("count", 1) == 0:
                    continue
                if fault.get("count", 1) > 0:
                    fault["count"] = fault.get("count", 1) - 1
                return fault
        return None

    def register(self, body):
        try:
            envelope = json.loads(body)
        except ValueError as error:
            return 400, {"code": 400, "error": f"no JSON: {error}", "debug": None}, None
        why = self.check("is-04/registrationapi-resource-post-request.json", envelope)
        if why:
            return 400, {"code": 400, "error": f"envelope: {why}", "debug": None}, None
        kind, data = envelope["type"], envelope["data"]
        why = self.check(f"is-04/{kind}.json", data)
        if why:
            return 400, {"code": 400, "error": f"{kind}: {why}", "debug": None}, (kind, data.get("id"))
        for field, parent in PARENTS.get(kind, []):
            if data.get(field) not in self.resources[parent]:
                return 400, {"code": 400, "error": f"{kind} {data['id']}: {parent} {data.get(field)} is not "
                             "registered", "debug": None}, (kind, data["id"])
        status = 200 if data["id"] in self.resources[kind] else 201
        self.resources[kind][data["id"]] = data
        return status, data, (kind, data["id"])

    def remove(self, kind, rid):
        self.resources[kind].pop(rid, None)
        for child, field in CHILDREN.get(kind, []):
            for cid in [c for c, doc in self.resources[child].items() if doc.get(field) == rid]:
                self.remove(child, cid)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, document=None, headers=None):
        body = b"" if document is None else json.dumps(document).encode()
        self.send_response(status)
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        if document is not None:
            self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def record(self, method, path, status, key):
        self.server.registry.calls.append({"method": method, "path": path, "status": status,
                                           "type": key[0] if key else None, "id": key[1] if key else None,
                                           "port": self.server.server_address[1], "headers": dict(self.headers)})

    def handle_any(self, method):
        registry = self.server.registry
        port = self.server.server_address[1]
        path = self.path.split("?")[0]
        body = self.body()
        if path == "/x-mock/calls":
            with registry.lock:
                return self.answer(200, list(registry.calls))
        if path == "/x-mock/fault":
            fault = json.loads(body or b"{}")
            with registry.lock:
                registry.faults = [f for f in registry.faults if fault and f.get("port") != fault.get("port")]
                registry.faults += [fault] if fault else []
            return self.answer(200, fault)
        if path == "/x-mock/close":
            which = json.loads(body or b"{}").get("port", port)
            self.answer(200, {"port": which})
            for server in registry.servers:
                if server.server_address[1] == which:
                    threading.Thread(target=lambda s=server: (s.shutdown(), s.server_close())).start()
            return None
        # The fault is taken and the request routed under one hold of the lock, so that a request
        # that found no fault is answered from the state of that moment: a test that sets a fault
        # and then changes what is registered knows which of the two every request saw.
        with registry.lock:
            fault = registry.take_fault(method, path, body, port)
            if fault is not None:
                self.record(method, path, fault.get("status", 500), None)
            else:
                try:
                    status, document, key, headers = self.route(registry, method, path, body)
                except Exception as error:  # a fault of this script answers 500 and says what
                    status, document, key, headers = 500, {"code": 500, "error": repr(error), "debug": None}, None, {}
                if method != "GET":
                    self.record(method, path, status, key)
        if fault is not None:
            if not fault.get("status"):
                time.sleep(fault.get("delay", 5.0))
                self.close_connection = True
                return None
            if "body" in fault:
                text = fault["body"].encode()
                self.send_response(fault["status"])
                self.send_header("Content-Length", str(len(text)))
                self.end_headers()
                self.wfile.write(text)
                return None
            return self.answer(fault["status"], {"code": fault["status"], "error": "fault on request",
                                                 "debug": None})
        return self.answer(status, document, headers)

    def route(self, registry, method, path, body):
        parts = [p for p in path.split("/") if p]
        if method == "POST" and path.rstrip("/") == BASE + "resource":
            status, document, key = registry.register(body)
            headers = {}
            if status in (200, 201):
                headers["Location"] = f"{BASE}resource/{TYPES[key[0]]}/{key[1]}"
            return status, document, key, headers
        if method == "POST" and path.startswith(BASE + "health/nodes/") and len(parts) == 6:
            rid = parts[5]
            if rid not in registry.resources["node"]:
                return 404, {"code": 404, "error": f"node {rid} is not registered", "debug": None}, ("node", rid), {}
            return 200, {"health": str(int(time.time()))}, ("node", rid), {}
        if method == "DELETE" and path.startswith(BASE + "resource/") and len(parts) == 6:
            plural, rid = parts[4], parts[5]
            kind = next((k for k, v in TYPES.items() if v == plural), None)
            if kind is None or rid not in registry.resources[kind]:
                return 404, {"code": 404, "error": "not registered", "debug": None}, (kind, rid), {}
            registry.remove(kind, rid)
            return 204, None, (kind, rid), {}
        if method == "GET" and path.startswith(QUERY) and len(parts) in (4, 5):
            kind = next((k for k, v in TYPES.items() if v == parts[3]), None)
            if kind is not None:
                if len(parts) == 4:
                    return 200, list(registry.resources[kind].values()), None, {}
                if parts[4] in registry.resources[kind]:
                    return 200, registry.resources[kind][parts[4]], None, {}
        return 404, {"code": 404, "error": f"no {method} {path}", "debug": None}, None, {}

    def do_GET(self):
        self.handle_any("GET")

    def do_POST(self):
        self.handle_any("POST")

    def do_DELETE(self):
        self.handle_any("DELETE")


def main():
    here = pathlib.Path(__file__).resolve().parent
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=8235)
    parser.add_argument("--address", default="0.0.0.0")
    parser.add_argument("--schemas", default=str(here.parents[2].parent / "shared" / "nmos-schemas"))
    parser.add_argument("--fronts", type=int, default=1)
    args = parser.parse_args()
    try:
        import jsonschema  # noqa: F401
    except ImportError:
        print("python3-jsonschema is not installed", file=sys.stderr)
        return 2
    registry = Registry(args.schemas)
    # The schemas are read before serving, so that a first registration on a loaded machine is
    # not answered late.
    for name in ["registrationapi-resource-post-request"] + list(TYPES):
        registry.validator(f"is-04/{name}.json")
    registry.servers = []
    for front in range(max(1, args.fronts)):
        server = ThreadingHTTPServer((args.address, args.port if front == 0 else 0), Handler)
        server.daemon_threads = True
        server.registry = registry
        registry.servers.append(server)
    for server in registry.servers:
        threading.Thread(target=server.serve_forever, daemon=True).start()
        print(f"port {server.server_address[1]}", flush=True)
    try:
        threading.Event().wait()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
