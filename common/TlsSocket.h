// The socket end of TLS shared by the server's listeners and the outbound client.
#pragma once

typedef struct bio_st BIO;
typedef struct ssl_st SSL;

// A socket BIO on fd (not owned: closing the BIO leaves the socket open) whose writes use
// MSG_NOSIGNAL, so a peer that has gone makes a write fail instead of killing the process.
BIO* NewNoSigPipeSocketBio(int fd);
// Binds the TLS object to fd through NewNoSigPipeSocketBio; false when the BIO can't be made.
bool AttachSocket(SSL* ssl, int fd);
