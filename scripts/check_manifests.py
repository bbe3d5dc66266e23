#!/usr/bin/env python3
"""Checks that the Agones manifests parse and agree with the container and
the server: the fleet's UDP port is the one the Dockerfile exposes and
ZDR_PORT names, with the Dynamic port policy; its health settings leave room
for the server's ping period; the autoscaler names the fleet with a buffer
policy. Prints one line per manifest; exit status 1 with the reasons when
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
containers = body(gs.get("template")).get("containers") or []
need(len(containers) == 1, "fleet.yaml: one game container expected")
for c in containers:
    env = {e.get("name"): e.get("value") for e in c.get("env") or []}
    need(env.get("ZDR_PORT") == str(port), f"fleet.yaml: the container's ZDR_PORT is not {port}")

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

if problems:
    for p in problems:
        print(p, file=sys.stderr)
    sys.exit(1)
print(f"fleet.yaml: port {port}/udp Dynamic, health every {period} s, {threshold} failures "
      f"(server pings every {ping_s:g} s)")
print(f"fleetautoscaler.yaml: Buffer {buffer['bufferSize']} for fleet {scaler_state['fleetName']}, "
      f"{buffer['minReplicas']}..{buffer['maxReplicas']} replicas")
