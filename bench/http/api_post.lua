-- wrk: the connector's status call, a small form POST (the login goes in with -H).
wrk.method = "POST"
wrk.body = "status30=x"
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
