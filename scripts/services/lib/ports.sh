# Ports of the test services; sourced by their scripts (not a service: test-services.sh starts services/*.sh).

# Whether something listens on 127.0.0.1 at that TCP port.
port_in_use() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# A port to try, below the kernel's ephemeral ports (32768 and up): a service started again on
# its port (a test's restart or kill) never finds it taken by another program's connection.
random_service_port() {
  echo $(( 20000 + RANDOM % 12000 ))
}
