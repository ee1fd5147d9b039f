// The web-push key pair beside the server: "vapid_priv.pem" (EC private key, P-256) and
// "vapid_pub.pem" (its public key).
#pragma once

#include <string>

// Makes a new pair when both files are missing; an existing file is never replaced, so a
// half pair is left for the administrator (the subscriptions depend on the key). The private
// key is written with mode 0600. True when both files exist afterwards.
bool EnsureVapidKeys(const std::string& folder);
