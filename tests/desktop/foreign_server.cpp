/*
 * Serves one fixed HTML page over HTTP from a threaded GIO socket service on an IPv4 loopback port
 * that the system picks. The constructor binds, records the chosen port for url(), connects the
 * per-connection handler and starts the service. Each connection's handler reads up to the end of
 * the request headers and writes one complete response. The destructor stops the service before
 * closing its listener and releasing it.
 */
#include "foreign_server.hpp"

namespace velmora::testing {

ForeignServer::ForeignServer(std::string html) : html_(std::move(html)) {
  // At most two connections are handled at once, each on a service thread.
  service_ = g_threaded_socket_service_new(2);
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
  GSocketAddress* bound = nullptr;
  g_socket_listener_add_address(G_SOCKET_LISTENER(service_), address, G_SOCKET_TYPE_STREAM,
                                G_SOCKET_PROTOCOL_TCP, nullptr, &bound, nullptr);
  // Port 0 was requested, so the actual port is read back from the bound address.
  port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
  g_object_unref(bound);
  g_object_unref(address);
  g_object_unref(loopback);
  g_signal_connect(
      service_, "run",
      G_CALLBACK(
          +[](GThreadedSocketService*, GSocketConnection* connection, GObject*, gpointer data) -> gboolean {
            auto* self = static_cast<ForeignServer*>(data);
            GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
            std::string request;
            char buffer[1024];
            while (request.find("\r\n\r\n") == std::string::npos) {
              gssize n = g_input_stream_read(in, buffer, sizeof buffer, nullptr, nullptr);
              // End of stream or a read error before the blank line ends this connection with no
              // reply; any request body is never read.
              if (n <= 0) return TRUE;
              request.append(buffer, static_cast<std::size_t>(n));
            }
            // Content-Length counts bytes of html_, so multi-byte UTF-8 in the page is sized
            // correctly.
            std::string response =
                "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                "Connection: close\r\nContent-Length: " +
                std::to_string(self->html_.size()) + "\r\n\r\n" + self->html_;
            GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
            g_output_stream_write_all(out, response.data(), response.size(), nullptr, nullptr, nullptr);
            return TRUE;
          }),
      this);
  g_socket_service_start(service_);
}

ForeignServer::~ForeignServer() {
  // Stopping first means no new connection is accepted while the listener closes.
  g_socket_service_stop(service_);
  g_socket_listener_close(G_SOCKET_LISTENER(service_));
  g_object_unref(service_);
}

}  // namespace velmora::testing
