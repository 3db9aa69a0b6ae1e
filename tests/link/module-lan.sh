#!/bin/sh
# Runs a program on a private LAN of network namespaces that vanishes with it (nothing leaves the
# machine): a bridge in its own namespace, the program in h0 (10.77.0.1, default route on the
# LAN, so 255.255.255.255 reaches every host), and VELMO_LAN_HOSTS module hosts h1..hN at
# 10.77.0.11, 10.77.0.12, ... where the program starts its simulated modules with
# "ip netns exec hN ...".
# Where the machine refuses namespaces the program still runs, with VELMO_LAN_REFUSED saying why.
if [ -z "${VELMO_MODULE_LAN:-}" ]; then
  if ! why=$(unshare -rnm --propagation private true 2>&1); then
    VELMO_LAN_REFUSED="network namespaces refused here (unshare -rnm: ${why:-no reason given})" exec "$@"
  fi
  VELMO_MODULE_LAN=1 exec unshare -rnm --propagation private sh "$0" "$@"
fi
set -e
hosts=${VELMO_LAN_HOSTS:-12}
mount -t tmpfs tmpfs /run
ip link set lo up
ip netns add lan
ip -n lan link set lo up
ip -n lan link add br0 type bridge
ip -n lan link set br0 up
i=0
while [ "$i" -le "$hosts" ]; do
  ip netns add "h$i"
  ip -n "h$i" link set lo up
  ip -n lan link add "p$i" type veth peer name eth0 netns "h$i"
  ip -n lan link set "p$i" master br0 up
  if [ "$i" -eq 0 ]; then addr=10.77.0.1; else addr=10.77.0.$((10 + i)); fi
  ip -n "h$i" addr add "$addr/24" broadcast + dev eth0
  ip -n "h$i" link set eth0 up
  ip -n "h$i" route add default dev eth0
  i=$((i + 1))
done
set +e
export VELMO_LAN_HOSTS="$hosts"
exec ip netns exec h0 "$@"
