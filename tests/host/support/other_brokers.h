#pragma once
// Brokers other than Mosquitto, started by a test on free loopback ports in a folder of its own
// and stopped when it ends: RabbitMQ with its MQTT plugin (Debian's rabbitmq-server, run as the
// test's own node, not the system's), which can be killed and started again on its own database,
// and a NATS JetStream cluster of three nodes with their MQTT listeners (Debian's nats-server),
// any node of which can be killed and started again.
//
//   RabbitMqBroker rabbit;
//   ... "mqtt://127.0.0.1:" + std::to_string(rabbit.port()) + "/scans/COM1" ...

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

namespace scanpipe::testing {

class RabbitMqBroker {
 public:
  static bool Available();
  RabbitMqBroker();   // waits until its MQTT listener takes connections; throws with its log if not
  ~RabbitMqBroker();  // kills the node and removes the folder
  RabbitMqBroker(const RabbitMqBroker&) = delete;
  RabbitMqBroker& operator=(const RabbitMqBroker&) = delete;
  std::uint16_t port() const { return mqttPort_; }
  void Kill();   // SIGKILL to the node's whole process group, and waits for its end
  void Start();  // the same node on its database; waits until its MQTT listener takes connections

 private:
  void TakePorts();  // four free ports, and the configuration naming them
  void EndPortMapper() const;
  std::filesystem::path folder_;
  std::uint16_t mqttPort_ = 0;
  std::uint16_t amqpPort_ = 0;
  std::uint16_t distributionPort_ = 0;
  std::uint16_t epmdPort_ = 0;
  pid_t child_ = -1;
  pid_t pgidOf_ = -1;  // the node's process group
};

class NatsCluster {
 public:
  static bool Available();
  NatsCluster();   // the three nodes, each with JetStream and an MQTT listener
  ~NatsCluster();
  NatsCluster(const NatsCluster&) = delete;
  NatsCluster& operator=(const NatsCluster&) = delete;
  std::uint16_t port(int node) const { return mqttPorts_[node]; }  // node 0 to 2
  void Kill(int node);   // SIGKILL, and waits for its end
  void Start(int node);  // waits until its MQTT listener takes connections

 private:
  std::filesystem::path folder_;
  std::array<std::uint16_t, 3> mqttPorts_{};
  std::array<pid_t, 3> children_{-1, -1, -1};
};

}  // namespace scanpipe::testing
