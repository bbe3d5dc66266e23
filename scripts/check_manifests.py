#!/usr/bin/env python3
"""Checks that the Agones manifests parse and agree with the container and
the server: the fleet's UDP port is the one the Dockerfile exposes and
ZDR_PORT names, with the Dynamic port policy; its health settings leave room
for the server's ping period; its image names a registry and a tag and is
not pulled again when present; the metrics endpoint has a named port, scrape
annotations and a PodMonitor that selects the pods; the autoscaler names the
fleet with a buffer policy. Prints one line per manifest; exit status 1 with the reasons when
anything disagrees."""
import re
import sys
from pathlib import Path

import yaml

ROOT = Path(__file__).resolve().parent.parent
problems = []


def need(ok, text):
    if not ok:
        problems.append(text)
    return ok


def load(name):
    with open(ROOT / "deploy" / "agones" / name) as f:
        docs = [d for d in yaml.safe_load_all(f) if d is not None]
    need(len(docs) == 1, f"{name}: one document expected, found {len(docs)}")
    return docs[0] if docs else {}


dockerfile = (ROOT / "Dockerfile").read_text()
exposed = re.search(r"^EXPOSE\s+(\d+)/udp\s*$", dockerfile, re.M)
env_port = re.search(r"^ENV\s+ZDR_PORT=(\d+)\s*$", dockerfile, re.M)
need(exposed is not None, "Dockerfile: no EXPOSE PORT/udp")
need(env_port is not None, "Dockerfile: no ENV ZDR_PORT=")
port = int(exposed.group(1)) if exposed else None
need(env_port is None or int(env_port.group(1)) == port, "Dockerfile: ZDR_PORT is not the exposed port")

ping = re.search(r"FLEET_HEALTH_MS\s*=\s*(\d+)", (ROOT / "fleet" / "fleet.h").read_text())
need(ping is not None, "fleet/fleet.h: no FLEET_HEALTH_MS")
ping_s = int(ping.group(1)) / 1000 if ping else 2

def body(obj):
    """The desired state of a Kubernetes object: the field every manifest names so."""
    return (obj or {}).get("spec", {})


fleet = load("fleet.yaml")
need(fleet.get("apiVersion") == "agones.dev/v1" and fleet.get("kind") == "Fleet",
     "fleet.yaml: not an agones.dev/v1 Fleet")
gs = body(body(fleet).get("template"))
ports = gs.get("ports") or []
need(len(ports) == 1, "fleet.yaml: one port expected")
for p in ports:
    need(p.get("portPolicy") == "Dynamic", "fleet.yaml: the port's policy is not Dynamic")
    need(p.get("protocol") == "UDP", "fleet.yaml: the port is not UDP")
    need(p.get("containerPort") == port, f"fleet.yaml: containerPort is not the container's port {port}")
health = gs.get("health") or {}
need(health.get("disabled") is False, "fleet.yaml: health checking is not on")
period = health.get("periodSeconds")
threshold = health.get("failureThreshold")
need(isinstance(period, int) and period > ping_s,
     f"fleet.yaml: periodSeconds must exceed the server's ping period of {ping_s:g} s")
need(isinstance(threshold, int) and threshold >= 1, "fleet.yaml: failureThreshold missing")
need(isinstance(health.get("initialDelaySeconds"), int), "fleet.yaml: initialDelaySeconds missing")
pod = gs.get("template") or {}
containers = body(pod).get("containers") or []
need(len(containers) == 1, "fleet.yaml: one game container expected")
metrics_port = None
for c in containers:
    env = {e.get("name"): e.get("value") for e in c.get("env") or []}
    need(env.get("ZDR_PORT") == str(port), f"fleet.yaml: the container's ZDR_PORT is not {port}")
    # A registry in front and a tag that names one image: with
    # IfNotPresent, a node starts what it has instead of pulling again.
    image = str(c.get("image", ""))
    need("/" in image.split(":")[0] and ":" in image.rsplit("/", 1)[-1] and not image.endswith(":latest"),
         f"fleet.yaml: image {image!r} is not REGISTRY/NAME:TAG with a tag other than latest")
    need(c.get("imagePullPolicy") == "IfNotPresent", "fleet.yaml: imagePullPolicy is not IfNotPresent")
    # The HTTP endpoint (/metrics) listens where ZDR_HTTP says: on every
    # address, on the port the container names "metrics".
    http = re.fullmatch(r"0\.0\.0\.0:(\d+)", str(env.get("ZDR_HTTP", "")))
    named = {p.get("name"): p for p in c.get("ports") or []}
    need(http is not None, "fleet.yaml: ZDR_HTTP is not 0.0.0.0:PORT (the metrics endpoint)")
    m = named.get("metrics") or {}
    need(http is not None and m.get("containerPort") == int(http.group(1)) and m.get("protocol") == "TCP",
         "fleet.yaml: no TCP container port named metrics on ZDR_HTTP's port")
    metrics_port = m.get("containerPort")
meta = pod.get("metadata") or {}
notes = meta.get("annotations") or {}
need(notes.get("prometheus.io/scrape") == "true" and notes.get("prometheus.io/port") == str(metrics_port)
     and notes.get("prometheus.io/path") == "/metrics",
     "fleet.yaml: the pods' prometheus.io/ annotations do not name the metrics port and /metrics")
labels = meta.get("labels") or {}

scaler = load("fleetautoscaler.yaml")
need(scaler.get("apiVersion") == "autoscaling.agones.dev/v1" and scaler.get("kind") == "FleetAutoscaler",
     "fleetautoscaler.yaml: not an autoscaling.agones.dev/v1 FleetAutoscaler")
scaler_state = body(scaler)
need(scaler_state.get("fleetName") == fleet.get("metadata", {}).get("name"),
     "fleetautoscaler.yaml: fleetName is not the fleet's name")
policy = scaler_state.get("policy", {})
buffer = policy.get("buffer", {})
need(policy.get("type") == "Buffer", "fleetautoscaler.yaml: policy type is not Buffer")
need(all(isinstance(buffer.get(k), int) for k in ("bufferSize", "minReplicas", "maxReplicas"))
     and buffer["minReplicas"] <= buffer["maxReplicas"],
     "fleetautoscaler.yaml: bufferSize, minReplicas <= maxReplicas expected")

monitor = load("podmonitor.yaml")
need(monitor.get("apiVersion") == "monitoring.coreos.com/v1" and monitor.get("kind") == "PodMonitor",
     "podmonitor.yaml: not a monitoring.coreos.com/v1 PodMonitor")
selector = (body(monitor).get("selector") or {}).get("matchLabels") or {}
need(bool(selector) and all(labels.get(k) == v for k, v in selector.items()),
     "podmonitor.yaml: its selector does not match the fleet's pod labels")
endpoints = body(monitor).get("podMetricsEndpoints") or []
need(any(e.get("port") == "metrics" and e.get("path") == "/metrics" for e in endpoints),
     "podmonitor.yaml: no endpoint on the port named metrics, path /metrics")

if problems:
    for p in problems:
        print(p, file=sys.stderr)
    sys.exit(1)
print(f"fleet.yaml: port {port}/udp Dynamic, health every {period} s, {threshold} failures "
      f"(server pings every {ping_s:g} s)")
print(f"fleet.yaml: image {containers[0]['image']} (IfNotPresent), metrics on TCP {metrics_port}, "
      "scrape annotations; podmonitor.yaml selects the pods")
print(f"fleetautoscaler.yaml: Buffer {buffer['bufferSize']} for fleet {scaler_state['fleetName']}, "
      f"{buffer['minReplicas']}..{buffer['maxReplicas']} replicas")
