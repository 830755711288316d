# The interface, built once against the test backend; the host embeds this build and
# the end-to-end tests serve it.
ensure_profile test "http://127.0.0.1:${TESSIVO_TEST_BACKEND_PORT}" "ws://127.0.0.1:${TESSIVO_TEST_JANUS_WS_PORT}"
build_interface
