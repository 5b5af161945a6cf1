# Sourced by the scripts that listen on loopback ports of their choosing (scripts/mariadb, the
# cluster set-up). Ports are drawn below the kernel's range for the source ports of outgoing
# connections: a port some connection (to the database, from curl, of the replication) uses as its
# own cannot be listened on, and no check before the bind can see it.

# The lowest port the kernel hands out to outgoing connections.
ports_ephemeral_low() {
  local low
  low="$(awk '{print $1}' /proc/sys/net/ipv4/ip_local_port_range 2>/dev/null)"
  echo "${low:-32768}"
}

# A random port in [20000, the ephemeral range), or in [20000, 30000) when that range starts lower.
ports_random() {
  local low span
  low="$(ports_ephemeral_low)"
  span=$((low - 20000))
  [ "$span" -ge 1000 ] || span=10000
  echo $((20000 + (RANDOM * 32768 + RANDOM) % span))
}

# Succeeds when something listens on 127.0.0.1:PORT.
port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# Prints a port nothing listens on that this run has not handed out yet (the ones handed out are
# listed in FILE, since they are taken only later); fails after 50 tries.
ports_take() {  # file
  local p
  for _ in $(seq 1 50); do
    p="$(ports_random)"
    grep -qx "$p" "$1" 2>/dev/null && continue
    port_in_use "$p" && continue
    echo "$p" >>"$1"
    echo "$p"
    return 0
  done
  return 1
}
