/* The reference for the library's TLS bulk figure: the least a program can do with OpenSSL to
 * move bytes over loopback TLS 1.3, a client that SSL_writes 64 KiB blocks and a server thread
 * that SSL_reads them into a 64 KiB buffer, both over plain socket file descriptors.
 * Timed like the library's TLS/bulk-MiB: from the client's connect until it has written the
 * last byte and sent its close notification.
 * Usage: bench_tls_openssl_pair CERT KEY [MiB, default 1024] */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static int listener;
static SSL_CTX* server_ctx;
static long long received;

static void fail(const char* what) {
  fprintf(stderr, "bench_tls_openssl_pair: %s\n", what);
  ERR_print_errors_fp(stderr);
  exit(1);
}

static void* serve(void* unused) {
  (void)unused;
  int fd = accept(listener, NULL, NULL);
  if (fd < 0) fail("accept");
  SSL* ssl = SSL_new(server_ctx);
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) != 1) fail("SSL_accept");
  static unsigned char buffer[1 << 16];
  int n;
  while ((n = SSL_read(ssl, buffer, sizeof buffer)) > 0) received += n;
  SSL_free(ssl);
  close(fd);
  return NULL;
}

int main(int argc, char** argv) {
  if (argc < 3) fail("usage: bench_tls_openssl_pair CERT KEY [MiB]");
  long long total = (argc > 3 ? atoll(argv[3]) : 1024) << 20;

  server_ctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX_set_min_proto_version(server_ctx, TLS1_3_VERSION);
  if (SSL_CTX_use_certificate_chain_file(server_ctx, argv[1]) != 1 ||
      SSL_CTX_use_PrivateKey_file(server_ctx, argv[2], SSL_FILETYPE_PEM) != 1)
    fail("certificate or key");
  SSL_CTX* client_ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_min_proto_version(client_ctx, TLS1_3_VERSION);

  struct sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  listener = socket(AF_INET, SOCK_STREAM, 0);
  if (listener < 0 || bind(listener, (struct sockaddr*)&address, sizeof address) != 0 ||
      listen(listener, 1) != 0 || getsockname(listener, (struct sockaddr*)&address, &length) != 0)
    fail("listen");
  pthread_t server;
  pthread_create(&server, NULL, serve, NULL);

  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (connect(fd, (struct sockaddr*)&address, sizeof address) != 0) fail("connect");
  SSL* ssl = SSL_new(client_ctx);
  SSL_set_fd(ssl, fd);
  if (SSL_connect(ssl) != 1) fail("SSL_connect");
  static unsigned char block[1 << 16];
  memset(block, 'b', sizeof block);
  for (long long sent = 0; sent < total; sent += (long long)sizeof block)
    if (SSL_write(ssl, block, sizeof block) <= 0) fail("SSL_write");
  SSL_shutdown(ssl);
  clock_gettime(CLOCK_MONOTONIC, &end);
  /* The socket closes once the server has read all: a close with the server's session tickets
   * still unread would reset the connection under the last bytes. */
  pthread_join(server, NULL);
  SSL_free(ssl);
  close(fd);

  double seconds = (double)(end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9;
  printf("openssl pair (C, SSL_write/SSL_read), %lld MiB, TLS 1.3: %.0f ms, %.0f MiB/s (%lld bytes received)\n",
         total >> 20, seconds * 1e3, (double)(total >> 20) / seconds, received);
  SSL_CTX_free(client_ctx);
  SSL_CTX_free(server_ctx);
  return received == total ? 0 : 1;
}
