-- wrk request: a CORS preflight to /health from an allowed page origin.
wrk.method = "OPTIONS"
wrk.path = "/health"
wrk.headers["Host"] = "127.0.0.1:38950"
wrk.headers["Origin"] = "http://127.0.0.1:8081"
wrk.headers["Access-Control-Request-Method"] = "POST"
wrk.headers["Access-Control-Request-Headers"] = "content-type"
