#!/usr/bin/env python3
"""kxtool serve over HTTP: each way another web page or another local user
could reach the console is refused, and nothing reaches a device; what the
page does (search, preview, write, batch, Stop) goes through kxtool's core.

Runs inside a private network namespace (ctest wraps it in scripts/netns-run).
Expected values are literals of the device file written here; kxsim's trace
shows what reached the devices.
Usage: console_test.py KXTOOL KXSIM
"""
import http.client
import json
import os
import re
import threading
import time

import kxtool_support
from console_client import Console
from kxtool_support import (KXTOOL, case, environment, finish, kxtool, start_sim, stop_sim,
                            trace_mark, trace_since, write_json)

kxtool_support.PASSWORD["value"] = None  # the console never reads KXCONF_PASSWORD

DEVICES = [
    {"address": "127.0.1.1", "family": 1, "device_id": "0.16.10.0.1.1", "device_name": "PUMP-1",
     "password": "pw", "baud_rate": 9600},
    {"address": "127.0.1.2", "family": 1, "device_id": "0.16.10.0.1.2", "device_name": "PUMP-2"},
    {"address": "127.0.2.1", "family": 16, "device_id": "0.16.11.0.2.1", "device_name": "VALVE-1"},
] + [{"address": f"127.0.1.{n}", "family": 1, "device_id": f"0.16.10.0.1.{n}",
      "device_name": f"SLOW-{n}"} for n in range(3, 8)] + [
    # One router hop away: no broadcast reaches it.
    {"address": "10.2.0.5", "family": 1, "device_id": "0.16.10.0.2.5", "device_name": "FAR-A"}]
# Slow answers to the SLOW devices' reads, so that a batch is still running
# when the second job and the Stop come.
SLOW = [f"127.0.1.{n}" for n in range(3, 8)]
sim = start_sim("--devices", write_json("devices.json", DEVICES), "--trace", "--routed", "10.2.0",
                *[arg for a in SLOW for arg in ("--fault", f"{a},late=500,on=GBR")])


def listening(port):
    """The local addresses of TCP sockets listening on port, as /proc/net/tcp holds them."""
    found = []
    for name in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(name) as f:
            for line in f.readlines()[1:]:
                local, state = line.split()[1], line.split()[3]
                if state == "0A" and int(local.rsplit(":", 1)[1], 16) == port:
                    found.append(local.rsplit(":", 1)[0])
    return found


con = Console([KXTOOL, "serve", "--port", "0", "--no-open", "--verbose"], environment())
other = Console([KXTOOL, "serve", "--port", "0", "--no-open"], environment())
case("the link and the socket", [
    (con.port > 0 and len(con.token) >= 32, con.url),  # at least 128 bits
    (other.token != con.token and other.port != con.port, other.url),
    (listening(con.port) == ["0100007F"], str(listening(con.port))),  # 127.0.0.1 alone
])
other.stop()

# Opening the browser: xdg-open gets a file of this user's alone that
# forwards to the link, never the link itself (command lines are public);
# the file goes once the link has been used.
opener = os.path.join(kxtool_support.work, "xdg-open")
with open(opener, "w") as f:
    f.write('#!/bin/sh\necho "$1" > "$0.arg"; stat -c %a "$1" "$(dirname "$1")" >> "$0.arg"; '
            'cat "$1" > "$0.page"\n')
os.chmod(opener, 0o755)
home = os.path.join(kxtool_support.work, "home")
browsing = Console([KXTOOL, "serve", "--port", "0"],
                   environment({"PATH": f"{kxtool_support.work}:{os.environ['PATH']}",
                                "HOME": home, "XDG_CACHE_HOME": ""}))
for _ in range(100):
    if os.path.exists(opener + ".page") and os.path.getsize(opener + ".page"):
        break
    time.sleep(0.05)
given = open(opener + ".arg").read().split() if os.path.exists(opener + ".arg") else []
page = open(opener + ".page").read() if os.path.exists(opener + ".page") else ""
kept = bool(given) and os.path.exists(given[0])
browsing.open()
time.sleep(0.3)
case("the browser is handed a private file, not the link", [
    (len(given) == 3 and given[0].startswith(home + "/.cache/kxtool/") and given[1:] == ["600", "700"],
     str(given)),
    (f'url={browsing.url}"' in page and browsing.token not in " ".join(given), page),
    (kept and not os.path.exists(given[0]), "the file is removed once the link was used"),
])
browsing.stop()

# The URL's token: swapped once for the cookie, then refused.
mark = trace_mark()
first = con.send("GET", f"/?token={con.token}", {"Host": con.host})
again = con.send("GET", f"/?token={con.token}", {"Host": con.host})
wrong = con.send("GET", "/?token=" + "0" * len(con.token), {"Host": con.host})
set_cookie = first[1].get("set-cookie", "")
con.cookie = set_cookie.split(";")[0]
case("the link's token works once, for an HttpOnly SameSite=Strict cookie", [
    (first[0] == 303 and first[1].get("location") == "/", str(first[:2])),
    (re.fullmatch(r"kxconsole_\d+=[0-9a-f]{64}; HttpOnly; SameSite=Strict; Path=/", set_cookie)
     is not None, set_cookie),
    (con.token not in set_cookie, "the cookie is the token"),
    (again[0] == 403 and "used already" in again[2], str(again)),
    (wrong[0] == 403 and "set-cookie" not in wrong[1], str(wrong)),
    (con.api("GET", "/")[0] == 200, "the page with the cookie"),
    (con.api("GET", "/", Host=f"localhost:{con.port}")[0] == 200, "localhost"),
    (con.api("POST", "/api/stop", {}, Host=f"localhost:{con.port}",
             Origin=f"http://localhost:{con.port}")[0] == 200, "localhost's Origin"),
])

A_WRITE = {"device": "127.0.1.2", "changes": {"baud_rate": 19200}}
refused = {
    "no cookie": [con.api("GET", "/", Cookie=None), con.api("GET", "/app.js", Cookie=None),
                  con.api("GET", "/api/devices", Cookie=None),
                  con.api("POST", "/api/set", A_WRITE, Cookie=None),
                  con.api("POST", "/api/events", {}, Cookie=None),
                  con.api("POST", "/api/set", A_WRITE, Cookie=f"kxconsole_{con.port}=" + "0" * 64),
                  con.api("POST", "/api/set", A_WRITE, Cookie="kxconsole_1=" + con.cookie[-64:])],
    "a foreign or missing Host": [
        con.api(method, target, body, Host=host)
        for method, target, body in [("GET", "/", None), ("GET", "/api/devices", None),
                                     ("POST", "/api/set", A_WRITE), ("POST", "/api/events", {})]
        for host in [None, "evil.example", f"evil.example:{con.port}",
                     f"127.0.0.1:{con.port}.evil.example", "127.0.0.1", f"127.0.0.1:{con.port + 1}",
                     f"localhost.:{con.port}", f"[::1]:{con.port}", f"0.0.0.0:{con.port}"]],
    "a foreign or missing Origin": [
        con.api("POST", target, body, Origin=origin)
        for target, body in [("/api/set", A_WRITE), ("/api/events", {}),
                             ("/api/batch/quick", {"devices": ["127.0.1.2"], "setting": "baud",
                                                   "value": "19200"})]
        for origin in [None, "null", "http://evil.example", f"http://127.0.0.1:{con.port}.evil.example",
                       f"http://127.0.0.1:{con.port}@evil.example", f"https://127.0.0.1:{con.port}",
                       f"http://127.0.0.1:{con.port + 1}", "http://127.0.0.1", f"{con.origin}/",
                       f"http://localhost.:{con.port}", con.host]],
    "no custom header": [con.api("POST", "/api/set", A_WRITE, X_KX_Request=None),
                         con.api("POST", "/api/set", A_WRITE, X_KX_Request="0"),
                         con.api("GET", "/api/devices", X_KX_Request=None),
                         con.api("POST", "/api/events", {}, X_KX_Request=None)],
    "a body that is no JSON": [
        con.api("POST", "/api/set", "device=127.0.1.2&changes=x",
                Content_Type="application/x-www-form-urlencoded"),
        con.api("POST", "/api/set", json.dumps(A_WRITE), Content_Type="text/plain"),
        con.api("POST", "/api/set", json.dumps(A_WRITE), Content_Type=None),
        con.api("POST", "/api/set", "--x\r\n\r\n--x--", Content_Type="multipart/form-data; boundary=x"),
        con.api("POST", "/api/set", "[1]"), con.api("POST", "/api/set", "{"),
        con.api("POST", "/api/set", {"device": "127.0.1.2", "changes": {"baud_rate": 19200},
                                     "pad": "x" * 300000})],
}
datagrams = trace_since(mark)
expected = {"no cookie": {403}, "a foreign or missing Host": {403},
            "a foreign or missing Origin": {403}, "no custom header": {403},
            "a body that is no JSON": {415, 400, 413}}
for what, answers in refused.items():
    case(f"refused: {what}; nothing sent", [
        ({status for status, _, _ in answers} <= expected[what], str(
            [(s, b[:80]) for s, _, b in answers if s not in expected[what]])),
        (all('"error"' in b or "kxtool console:" in b for _, _, b in answers), "a reason"),
        (datagrams == [], str(datagrams)),
    ])

# Headers on every answer: pages, API, refusals, the stream; never CORS.
answers = [con.api("GET", "/"), con.api("GET", "/app.js"), con.api("GET", "/api/fields"),
           con.api("GET", "/nowhere"), con.api("POST", "/api/set", A_WRITE, Origin=None),
           con.api("GET", "/", Host="evil.example"), con.api("POST", "/api/events", {}),
           con.send("OPTIONS", "/api/set", {"Host": con.host, "Origin": "http://evil.example",
                                            "Access-Control-Request-Method": "POST",
                                            "Access-Control-Request-Headers": "x-kx-request",
                                            "Access-Control-Request-Private-Network": "true"})]
checks = [(answers[-1][0] == 405, f"preflight {answers[-1][0]}")]
for status, headers, _ in answers:
    checks += [
        (headers.get("content-security-policy") == "default-src 'self'; frame-ancestors 'none'",
         f"{status} {headers}"),
        (headers.get("x-content-type-options") == "nosniff", f"{status} nosniff"),
        (headers.get("referrer-policy") == "no-referrer", f"{status} referrer"),
        (not any(h.startswith("access-control-") for h in headers), f"{status} CORS {headers}"),
    ]
case("security headers on every answer, no CORS ever", checks)

# The Device page's change: the preview sends no write, the write reads back.
mark = trace_mark()
_, preview = con.post("/api/set", {**A_WRITE, "dry_run": True})
previewed = trace_since(mark)
mark = trace_mark()
_, written = con.post("/api/set", A_WRITE)
writes = trace_since(mark)
row = written["rows"][0] if written.get("rows") else {}
case("preview current -> new, then the write and its read-back", [
    (preview["ok"] and preview["rows"][0]["differences"] ==
     [{"field": "baud_rate", "before": "9600", "after": "19200", "secret": False}], str(preview)),
    (not any(p.startswith("A S") or p == "A E" for _, p in previewed), str(previewed)),
    (written["ok"] and row["text"]["baud_rate"] == "19200" and row["settings"]["baud_rate"] == 19200,
     str(written)[:400]),
    ({"A SBR4|28", "A E"} <= {p for _, p in writes}, str(writes)),
])

# The History page and the Site's offline devices read the journal.
_, _, history = con.api("GET", "/api/history?device=127.0.1.2")
history = json.loads(history)
_, _, inventory = con.api("GET", "/api/inventory")
inventory = {d["ip_address"]: d["status"] for d in json.loads(inventory)}
case("history and inventory from the journal", [
    (history and history[0]["command"] == "set" and history[0]["ok"] and
     history[0]["fields"] == [{"field": "baud_rate", "before": "9600", "after": "19200",
                               "secret": False}], str(history)[:400]),
    ("127.0.1.2" in inventory, str(inventory)),
])

# The password goes with the request that needs it and is kept nowhere: the
# next request without it is refused by the device, as the CLI would be.
with_pw = con.post("/api/read", {"device": "127.0.1.1", "password": "pw"})[1]
without = con.post("/api/read", {"device": "127.0.1.1"})[1]
_, _, log_so_far = con.api("GET", "/api/known")
case("a password is used once and kept nowhere", [
    (with_pw["ok"] and "password" not in with_pw["rows"][0]["settings"], str(with_pw)[:300]),
    (not without["ok"] and "password" in without["rows"][0]["detail"], str(without)[:300]),
    ("pw" not in log_so_far.replace("pump", ""), log_so_far),
])

# GET /api/devices: the latest search, each device as search --json lists it.
status, _, listed = con.api("GET", "/api/devices")
cli = kxtool("search", "--json")
case("GET /api/devices lists as search --json", [
    (status == 200 and sorted(json.loads(listed), key=str) == sorted(json.loads(cli.stdout), key=str),
     f"{listed}\n{cli.stdout}"),
    (sorted(d["device_name"] for d in json.loads(listed)) ==
     ["PUMP-1", "PUMP-2", "SLOW-3", "SLOW-4", "SLOW-5", "SLOW-6", "SLOW-7", "VALVE-1"], listed),
])

# A batch with its events; a second job meanwhile is "busy"; Stop ends it
# between devices as Ctrl-C does.
events = []
status, headers, hello = con.api("POST", "/api/events", {})


def listen():
    c = http.client.HTTPConnection("127.0.0.1", con.port, timeout=30)
    c.request("POST", "/api/events", "{}", {"Host": con.host, "Cookie": con.cookie,
                                             "X-KX-Request": "1", "Origin": con.origin,
                                             "Content-Type": "application/json"})
    r = c.getresponse()
    while len(events) < 200:
        line = r.fp.readline().decode()
        if not line:
            break
        if line.startswith("data: "):
            events.append(json.loads(line[6:]))
        if any(e.get("state") == "done" for e in events):
            break
    c.close()


listener = threading.Thread(target=listen)
listener.start()
time.sleep(0.3)
batch = {}
runner = threading.Thread(target=lambda: batch.update(con.post("/api/batch/read", {
    "devices": ["127.0.2.1", *SLOW]})[1]))
mark = trace_mark()
runner.start()
time.sleep(1.0)
busy = con.post("/api/read", {"device": "127.0.2.1"})
stop = con.post("/api/stop", {})
runner.join(30)
listener.join(30)
steps = [e.get("step") for e in events if "step" in e]
outcome = [("ok" if r["ok"] else "interrupted" if r.get("interrupted") else "failed")
           for r in batch.get("rows", [])]
case("a batch's progress, busy for a second job, Stop", [
    (status == 200 and headers.get("content-type") == "text/event-stream" and
     hello.startswith("event: hello\n"), f"{status} {headers} {hello!r}"),
    (busy[0] == 409 and busy[1]["error"].startswith("busy: a read of several devices is under way"),
     str(busy)),
    (stop == (200, {"stopping": True, "job": "a read of several devices"}), str(stop)),
    (batch.get("code") == 130 and outcome[:2] == ["ok", "ok"] and outcome[-1] == "interrupted",
     str(batch)[:500]),
    (steps[:3] == ["device_started", "device_done", "device_started"] and
     [e["index"] for e in events if e.get("step") == "device_done"][:2] == [1, 2], str(events)),
    (sum(p.startswith("A GBR") for _, p in trace_since(mark)) < 5, "stopped early"),
])

# Beyond a router: a plain search misses the device, ranges find it with
# the sweep's progress on the stream; a plan that is none sends nothing.
_, plain = con.post("/api/search", {})
events.clear()
listener = threading.Thread(target=listen)
listener.start()
time.sleep(0.3)
_, swept = con.post("/api/search", {"ranges": ["10.2.0.3-4, 10.2.0.5"], "rate": 1000})
listener.join(30)
asked = [(e["index"], e["total"]) for e in events if e.get("step") == "sweep_asked"]
mark = trace_mark()
bad = [con.post("/api/search", body) for body in [
    {"ranges": ["10.2.0.9-3"]}, {"ranges": [" , "]}, {"ranges": "10.2.0.5"},
    {"targets": ["0.0.0.0"]}, {"ranges": ["10.2.0.5"], "rate": 0}, {"rate": 100}]]
case("a search beyond a router: ranges find the device, a bad plan is refused", [
    ("FAR-A" not in str(plain) and plain["ok"], str(plain)[:300]),
    (swept["ok"] and [(d["device_name"], d["ip_address"]) for d in swept["devices"]] ==
     [("FAR-A", "10.2.0.5")], str(swept)[:300]),
    (asked and asked[-1] == (3, 3), str(events)[:500]),
    ([status for status, _ in bad] == [400] * 6, str(bad)),
    (bad[0][1].get("error") == "--range 10.2.0.9-3: the last address comes before the first; "
     "nothing was sent", str(bad[0])),
    (bad[4][1].get("error") == "--rate 0: from 1 to 1000000 requests a second; nothing was sent",
     str(bad[4])),
    (trace_since(mark) == [], "sent for a refused plan"),
])

code, out, err = con.stop()
case("Ctrl-C stops it; the token in no log line", [
    (code == 130 and err.rstrip().endswith("kxtool: stopped"), f"{code} {err[-200:]}"),
    (con.token not in err and con.token not in out and con.cookie[-64:] not in err, err[-500:]),
    ("POST /api/set 403" in err, "the verbose log lists requests"),
])
stop_sim(sim)
finish()
