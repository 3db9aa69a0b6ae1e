#!/bin/sh
# Runs a test program inside a private network namespace (nothing leaves the machine, everything
# disappears with the process), on two adapters:
#   br0  10.77.0.1/24  MAC 02:11:22:33:44:55  default route via 10.77.0.254
#   br1  10.88.0.1/24  MAC 02:66:77:88:99:aa  no gateway
if [ -z "${VELMO_PRIVATE_LAN:-}" ]; then
  VELMO_PRIVATE_LAN=1 exec unshare -rn sh "$0" "$@"
fi
set -e
ip link set lo up
ip link add br0 type bridge
ip link set br0 address 02:11:22:33:44:55
ip addr add 10.77.0.1/24 broadcast + dev br0
ip link set br0 up
ip link add br1 type bridge
ip link set br1 address 02:66:77:88:99:aa
ip addr add 10.88.0.1/24 broadcast + dev br1
ip link set br1 up
ip route add default via 10.77.0.254 dev br0 onlink
set +e
exec "$@"
