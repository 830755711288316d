# A private PostgreSQL, the media server (Janus) and the local backend for the stages after
# this one: a fresh database, the migrations, Janus on the test ports and the backend on the
# test port. All stop when ./test exits.
ensure_profile test "http://127.0.0.1:${TESSIVO_TEST_BACKEND_PORT}" "ws://127.0.0.1:${TESSIVO_TEST_JANUS_WS_PORT}"
pg_start test "$TESSIVO_TEST_PG_PORT"
at_exit "pg_stop test"
pg_recreate_db
backend_migrate
# One e-mail per address every 3 s instead of 60 s, so tests of the resend limit wait
# it out quickly.
export TESSIVO_EMAIL_INTERVAL=3
# The end-to-end specs that run on desktop hosts (stage 80) open them on these ports, so
# the backend can allow their pages as origins; free ones unless given.
if [ -z "${TESSIVO_TEST_HOST_PORTS:-}" ]; then
  TESSIVO_TEST_HOST_PORTS="$(node -e '
    const net = require("net");
    const take = () => new Promise((ok) => { const s = net.createServer().listen(0, "127.0.0.1", () => ok(s)); });
    Promise.all([take(), take(), take()]).then((all) => {
      console.log(all.map((s) => s.address().port).join(","));
      for (const s of all) s.close();
    });')"
fi
export TESSIVO_TEST_HOST_PORTS
# The development background-removal model at its own small size; the specs that load it
# give the client its byte counts (read from these files). Specs that store models of
# their own (under other names) run admin put-model with the same settings.
dev_model "$LOCAL/test/dev-model"
put_model test "$LOCAL/test/dev-model"
export TESSIVO_TEST_DEV_MODEL_DIR="$LOCAL/test/dev-model"
export TESSIVO_TEST_STORAGE_DIR="$LOCAL/test/storage"
export TESSIVO_TEST_BACKEND_BIN="$BACKEND_BIN"
# A session whose socket is gone is kept for a reclaim only briefly here, so the tests see a
# vanished client leave its call in seconds rather than minutes.
TESSIVO_JANUS_RECLAIM_TIMEOUT="${TESSIVO_JANUS_RECLAIM_TIMEOUT:-8}" \
  janus_start test "$TESSIVO_TEST_JANUS_WS_PORT" "$TESSIVO_TEST_JANUS_ADMIN_PORT" \
  "$TESSIVO_TEST_JANUS_RTP_PORTS" "$TESSIVO_TEST_BACKEND_PORT"
at_exit "janus_stop"
backend_start test "$TESSIVO_TEST_BACKEND_PORT"
at_exit "backend_stop"
export TESSIVO_TEST_BACKEND_URL="http://127.0.0.1:${TESSIVO_TEST_BACKEND_PORT}"
export TESSIVO_TEST_DATABASE_URL="$DATABASE_URL"
export TESSIVO_TEST_JANUS_ADMIN_URL="$JANUS_ADMIN_URL" TESSIVO_TEST_JANUS_WS_URL="$JANUS_WS_URL"
