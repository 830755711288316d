# Shared shell helpers for ./run, ./test and the test stages. Sourced, never run.
# Everything generated stays under .local/ (state, database clusters, secrets) and build/.

ROOT="${ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
LOCAL="$ROOT/.local"
PG_BIN="${PG_BIN:-/usr/lib/postgresql/15/bin}"
# Compiler cache: paths are taken relative to the checkout, so every checkout of the
# repository on this machine shares one cache.
export CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=1
# One compile per processor: Ninja's own default (two more than that) oversubscribes a
# small shared machine. CMAKE_BUILD_PARALLEL_LEVEL set by the caller wins.
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"

# Debian packages every command needs. Kept in one list so ./run and ./test agree.
APT_PACKAGES=(
  build-essential ccache cmake ninja-build pkg-config git ca-certificates curl
  qt6-base-dev qt6-webengine-dev qt6-webchannel-dev libqt6webenginecore6-bin
  libboost-dev libpq-dev libsodium-dev libbrotli-dev zlib1g-dev libcurl4-openssl-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev clang clang-format libclang-rt-14-dev minisign
  postgresql-15 postgresql-contrib
  chromium xvfb xauth xdotool x11-utils iproute2 wrk brotli
  janus espeak-ng sox
  librsvg2-bin webp imagemagick icnsutils
  python3-onnx
  fonts-dejavu-core
)

log() { printf '\033[1m[%s]\033[0m %s\n' "$(basename "$0")" "$*" >&2; }
die() { printf '[%s] %s\n' "$(basename "$0")" "$*" >&2; exit 1; }

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

install_deps() {
  local missing=()
  for p in "${APT_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if [ "${#missing[@]}" -gt 0 ]; then
    log "installing Debian packages: ${missing[*]}"
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
    # The package enables a system-wide Janus with its sample configuration (a known admin
    # secret, the HTTP API on every interface, our default ports). We run our own, so a
    # Janus installed here is switched off at once.
    if [[ " ${missing[*]} " == *" janus "* ]] && command -v systemctl >/dev/null; then
      as_root systemctl disable --now janus.service >/dev/null 2>&1 || true
    fi
  fi
  command -v node >/dev/null || die "Node.js 20 or newer is required (the machine image provides it)"
  if [ ! -f "$ROOT/node_modules/.package-lock.json" ] \
     || [ "$ROOT/package-lock.json" -nt "$ROOT/node_modules/.package-lock.json" ]; then
    log "installing npm packages (npm ci)"
    # onnxruntime-node (a dependency of the model library, unused in the web view) would
    # fetch GPU libraries from outside the npm registry when it installs.
    (cd "$ROOT" && ONNXRUNTIME_NODE_INSTALL=skip npm ci --no-audit --no-fund --loglevel=error)
  fi
}

# Random secret of N bytes, hex encoded.
random_hex() { head -c "$1" /dev/urandom | od -An -tx1 | tr -d ' \n'; }

# ---------------------------------------------------------------------------
# Private PostgreSQL clusters: .local/pg/<name>, owned by the postgres system user
# when we run as root (PostgreSQL refuses to run as root), by the caller otherwise.

pg_user() { if [ "$(id -u)" -eq 0 ]; then echo postgres; else id -un; fi; }
as_pg() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

# The postgres user must be able to walk down to the data folder. A checkout in a
# private temporary folder (mode 700) blocks that, so grant search-only (o+x) on the
# folders that lack it: it lets no one list or read them.
pg_make_reachable() {
  [ "$(id -u)" -eq 0 ] || return 0
  local d="$1"
  while [ "$d" != "/" ]; do
    if ! runuser -u postgres -- test -x "$d" 2>/dev/null; then chmod o+x "$d"; fi
    d="$(dirname "$d")"
  done
}

# pg_start <name> <port>: initialise on first use, start, create database "tessivo".
# Sets PG_DATA, PG_PORT, PG_PASSWORD and DATABASE_URL (superuser, for migrations/admin).
pg_start() {
  local name="$1" port="$2"
  PG_DATA="$LOCAL/pg/$name/data"; PG_PORT="$port"
  local base="$LOCAL/pg/$name" pwfile="$LOCAL/pg/$name/password"
  mkdir -p "$base"
  pg_make_reachable "$base"
  if [ ! -f "$PG_DATA/PG_VERSION" ]; then
    log "creating PostgreSQL cluster '$name'"
    rm -rf "$PG_DATA"; mkdir -p "$PG_DATA" "$base/run"
    ( umask 077; random_hex 24 > "$pwfile" )
    if [ "$(id -u)" -eq 0 ]; then chown -R postgres: "$base"; fi
    as_pg "$PG_BIN/initdb" -D "$PG_DATA" -U postgres --pwfile="$pwfile" \
      --auth-local=scram-sha-256 --auth-host=scram-sha-256 -E UTF8 --locale=C.UTF-8 >/dev/null
    cat >> "$PG_DATA/postgresql.conf" <<CONF
listen_addresses = '127.0.0.1'
unix_socket_directories = '$base/run'
wal_level = logical
max_connections = 200
shared_buffers = 256MB
fsync = ${TESSIVO_PG_FSYNC:-on}
CONF
  fi
  PG_PASSWORD="$(as_pg cat "$pwfile")"
  if ! as_pg "$PG_BIN/pg_ctl" -D "$PG_DATA" status >/dev/null 2>&1; then
    as_pg "$PG_BIN/pg_ctl" -D "$PG_DATA" -o "-p $port" -l "$base/postgres.log" -w -t 60 start >/dev/null \
      || { tail -20 "$base/postgres.log" >&2; die "PostgreSQL '$name' did not start"; }
  fi
  export PGPASSWORD="$PG_PASSWORD"
  if ! psql -h 127.0.0.1 -p "$port" -U postgres -d postgres -tAc "select 1 from pg_database where datname='tessivo'" | grep -q 1; then
    psql -h 127.0.0.1 -p "$port" -U postgres -d postgres -qc "create database tessivo" >/dev/null
  fi
  DATABASE_URL="postgresql://postgres:${PG_PASSWORD}@127.0.0.1:${port}/tessivo"
  export DATABASE_URL PG_DATA PG_PORT
}

pg_stop() {
  local name="$1" data="$LOCAL/pg/$1/data"
  [ -f "$data/PG_VERSION" ] || return 0
  as_pg "$PG_BIN/pg_ctl" -D "$data" -m fast -w stop >/dev/null 2>&1 || true
}

# Drops and recreates database "tessivo" in a running cluster (tests start clean).
pg_recreate_db() {
  psql -h 127.0.0.1 -p "$PG_PORT" -U postgres -d postgres -qc "drop database if exists tessivo with (force)" >/dev/null
  psql -h 127.0.0.1 -p "$PG_PORT" -U postgres -d postgres -qc "create database tessivo" >/dev/null
}

# ---------------------------------------------------------------------------
# Secrets and client settings of a profile ("run" for ./run, "test" for ./test).
# .local/<profile>/secrets.env holds the backend's JWT secret and publishable key
# (made once, mode 600); .local/<profile>/client.env holds the two build-time
# settings the interface is built with (SUPABASE_URL, SUPABASE_PUBLISHABLE_KEY) and, for the
# test profile, the host's update settings (UPDATE_ENDPOINT, UPDATE_PUBLIC_KEY).

ensure_profile() {
  local profile="$1" backend_url="$2" media_url="${3:-}" dir="$LOCAL/$1"
  mkdir -p "$dir"
  if [ ! -f "$dir/secrets.env" ]; then
    local key
    # 31 characters from the base-62 alphabet after the 15-character prefix: 46 in all.
    key="sb_publishable_$(head -c 512 /dev/urandom | tr -dc 'A-Za-z0-9' | head -c 31)"
    ( umask 077
      printf 'TESSIVO_JWT_SECRET=%s\nTESSIVO_PUBLISHABLE_KEY=%s\n' "$(random_hex 32)" "$key" > "$dir/secrets.env" )
  fi
  # The password of the database login the backend serves with (role authenticator);
  # added to profiles made before it existed.
  if ! grep -q '^TESSIVO_DB_PASSWORD=' "$dir/secrets.env"; then
    ( umask 077; printf 'TESSIVO_DB_PASSWORD=%s\n' "$(random_hex 24)" >> "$dir/secrets.env" )
  fi
  # The media server's secrets: the key that signs call tokens, the secret of Janus's admin
  # API (also the AudioBridge key that lets only the backend create rooms), and the password
  # Janus's event handler shows the backend. Generated per install, never the package's.
  # backend_start hands them to the backend under its own setting names, so a backend
  # started by other means does not find half a media configuration in its environment.
  local name
  for name in TESSIVO_CALL_TOKEN_SECRET TESSIVO_JANUS_ADMIN_SECRET TESSIVO_JANUS_EVENTS_SECRET; do
    if ! grep -q "^$name=" "$dir/secrets.env"; then
      ( umask 077; printf '%s=%s\n' "$name" "$(random_hex 32)" >> "$dir/secrets.env" )
    fi
  done
  # shellcheck disable=SC1091
  set -a; . "$dir/secrets.env"; set +a
  printf 'SUPABASE_URL=%s\nSUPABASE_PUBLISHABLE_KEY=%s\n' "$backend_url" "$TESSIVO_PUBLISHABLE_KEY" > "$dir/client.env"
  # The test build updates itself from the host test's https server on this machine
  # (host/tests/update.spec.ts), which signs releases with a key made here for it.
  if [ "$profile" = test ]; then
    if [ ! -f "$dir/update/minisign.pub" ]; then
      mkdir -p "$dir/update"
      minisign -G -W -f -p "$dir/update/minisign.pub" -s "$dir/update/minisign.key" >/dev/null
    fi
    printf 'UPDATE_ENDPOINT=https://127.0.0.1:%s/downloads/latest.json\nUPDATE_PUBLIC_KEY=%s\n' \
      "${TESSIVO_TEST_UPDATE_PORT:-55482}" "$(base64 -w0 "$dir/update/minisign.pub")" >> "$dir/client.env"
  fi
  # The media server's address, which the page's content security policy must let it reach.
  if [ -n "$media_url" ]; then printf 'MEDIA_ORIGIN=%s\n' "$media_url" >> "$dir/client.env"; fi
  TESSIVO_CLIENT_ENV="$dir/client.env"
  export TESSIVO_CLIENT_ENV
}

# ---------------------------------------------------------------------------
# Builds.

build_native() {
  cmake -S "$ROOT" -B "$ROOT/build/native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$ROOT/build/native" "$@"
}

# Builds the interface into dist/ with the settings in $TESSIVO_CLIENT_ENV.
build_interface() {
  (cd "$ROOT" && npx vite build --logLevel warn)
}

# ---------------------------------------------------------------------------
# The local backend (build/native/backend/tessivo-backend). Settings reach it through
# TESSIVO_* environment variables so that secrets never show up in `ps`.

BACKEND_BIN="${TESSIVO_BACKEND_BIN:-$ROOT/build/native/backend/tessivo-backend}"
# Migrations come from this checkout, also when the backend was built in another one.
export TESSIVO_SQL_DIR="${TESSIVO_SQL_DIR:-$ROOT/backend/sql}"

# Migrations run as the cluster's superuser (DATABASE_URL); they also give the login
# role "authenticator" the profile's password. The server itself connects as that
# role, which has no rights of its own and switches per transaction to anon,
# authenticated, service_role or the auth service's role.
backend_migrate() {
  TESSIVO_DATABASE_URL="$DATABASE_URL" TESSIVO_AUTHENTICATOR_PASSWORD="$TESSIVO_DB_PASSWORD" \
    "$BACKEND_BIN" admin migrate
}

# backend_start <profile> <port> [console]: starts the backend in the background and
# waits for /health. Its output goes to .local/<profile>/backend.log, or to this
# terminal when the third argument is "console". Browser origins allowed by CORS: the
# desktop host's page, those in TESSIVO_DEV_ORIGINS (the development server's, for
# ./run --dev), and for the test profile the test web server's and those of the hosts on
# TESSIVO_TEST_HOST_PORTS.
backend_start() {
  local profile="$1" port="$2" out="${3:-}"
  mkdir -p "$LOCAL/$profile/storage"
  local log="$LOCAL/$profile/backend.log"
  local origins="http://127.0.0.1:${TESSIVO_HOST_PORT:-28615}${TESSIVO_DEV_ORIGINS:+,$TESSIVO_DEV_ORIGINS}"
  # "calls" is the test profile's twin inside the call tests' network namespace.
  local testing=0
  case "$profile" in test|calls) testing=1 ;; esac
  if [ "$testing" -eq 1 ]; then
    origins="$origins,http://127.0.0.1:${TESSIVO_TEST_WEB_PORT}"
    # The desktop hosts that end-to-end specs open serve their pages on these ports.
    local p hosts="${TESSIVO_TEST_HOST_PORTS:-}"
    for p in ${hosts//,/ }; do origins="$origins,http://127.0.0.1:$p"; done
  fi
  local -a env=(
    TESSIVO_LISTEN="127.0.0.1:$port"
    TESSIVO_DATABASE_URL="postgresql://authenticator:${TESSIVO_DB_PASSWORD}@127.0.0.1:${PG_PORT}/tessivo"
    TESSIVO_STORAGE_DIR="$LOCAL/$profile/storage"
    TESSIVO_JWT_SECRET="$TESSIVO_JWT_SECRET"
    TESSIVO_PUBLISHABLE_KEY="$TESSIVO_PUBLISHABLE_KEY"
    TESSIVO_ALLOWED_ORIGINS="$origins"
  )
  # Tests sign up and in many times from one address; the per-address limits stay.
  if [ "$testing" -eq 1 ]; then env+=(TESSIVO_ATTEMPTS_PER_CLIENT=100000); fi
  # Calls, when janus_start has started the media server.
  if [ -n "${JANUS_ADMIN_URL:-}" ]; then
    env+=(
      TESSIVO_MEDIA_URL="$JANUS_WS_URL"
      TESSIVO_MEDIA_API_KEY="tessivo-$profile"
      TESSIVO_MEDIA_API_SECRET="$TESSIVO_CALL_TOKEN_SECRET"
      TESSIVO_MEDIA_ADMIN_URL="$JANUS_ADMIN_URL"
      TESSIVO_MEDIA_ADMIN_SECRET="$TESSIVO_JANUS_ADMIN_SECRET"
      TESSIVO_MEDIA_EVENTS_SECRET="$TESSIVO_JANUS_EVENTS_SECRET"
    )
  fi
  if [ "${BACKEND_SUPERVISED:-0}" = 1 ]; then
    backend_supervisor "$log" "$out" "${env[@]}" &
  elif [ "$out" = console ]; then
    env "${env[@]}" "$BACKEND_BIN" serve &
  else
    env "${env[@]}" "$BACKEND_BIN" serve >"$log" 2>&1 &
  fi
  BACKEND_PID=$!
  local i
  for i in $(seq 1 150); do
    if curl -fsS "http://127.0.0.1:$port/health" >/dev/null 2>&1; then return 0; fi
    kill -0 "$BACKEND_PID" 2>/dev/null || break
    sleep 0.2
  done
  [ -f "$log" ] && tail -20 "$log" >&2
  die "the backend did not come up on port $port"
}

# backend_supervisor <log> <console|""> <settings…>: runs the backend and, whenever it stops
# without being asked to (a crash, a kill -9), says why and starts it again, pausing longer
# after each quick failure. TERM or INT stops the backend and then the supervisor. ./run
# uses it (BACKEND_SUPERVISED=1) so a window or a crew never talks to a dead backend.
backend_supervisor() {
  local log="$1" out="$2"; shift 2
  local pid="" stopping=0 status started why pause=1
  trap 'stopping=1; [ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null' TERM INT
  : >"$log"
  while :; do
    started=$SECONDS
    if [ "$out" = console ]; then
      env "$@" "$BACKEND_BIN" serve &
    else
      env "$@" "$BACKEND_BIN" serve >>"$log" 2>&1 &
    fi
    pid=$!
    # A trapped signal ends `wait` early; wait on until the backend itself has gone.
    while :; do
      wait "$pid" && status=0 || status=$?
      kill -0 "$pid" 2>/dev/null || break
    done
    # Status 0 is a shutdown someone asked for (SIGTERM or SIGINT to the backend itself).
    if [ "$stopping" = 1 ] || [ "$status" -eq 0 ]; then return 0; fi
    if [ "$status" -gt 128 ]; then
      why="killed by signal $(kill -l $((status - 128)) 2>/dev/null || echo $((status - 128)))"
    else
      why="exited with status $status"
    fi
    if [ $((SECONDS - started)) -ge 60 ]; then pause=1; fi
    log "the backend stopped unexpectedly ($why); starting it again in ${pause} s"
    if [ "$out" != console ] && [ -s "$log" ]; then tail -n 5 "$log" | sed 's/^/    /' >&2; fi
    sleep "$pause" & wait $! || true
    [ "$stopping" = 1 ] && return 0
    pause=$((pause * 2 > 30 ? 30 : pause * 2))
  done
}

backend_stop() {
  [ -n "${BACKEND_PID:-}" ] || return 0
  kill -TERM "$BACKEND_PID" 2>/dev/null || true
  wait "$BACKEND_PID" 2>/dev/null || true
  BACKEND_PID=
}

backend_wait() { wait "$BACKEND_PID"; }

# access_token <user id> [seconds, default 3600]: an HS256 access token for that user, signed
# with TESSIVO_JWT_SECRET, as the backend issues them; for benchmarks that skip signing in.
access_token() {
  ME="$1" TTL="${2:-3600}" node -e '
    const { createHmac } = require("node:crypto");
    const b = (o) => Buffer.from(JSON.stringify(o)).toString("base64url");
    const now = Math.floor(Date.now() / 1000);
    const data = b({ alg: "HS256", typ: "JWT" }) + "." +
      b({ sub: process.env.ME, role: "authenticated", aud: "authenticated", iat: now, exp: now + Number(process.env.TTL) });
    process.stdout.write(data + "." + createHmac("sha256", process.env.TESSIVO_JWT_SECRET).update(data).digest("base64url"));
  '
}

# ---------------------------------------------------------------------------
# The interface's development server (Vite, with hot reload), for ./run --dev.

# dev_server_start <port>: starts it in the background and waits until it answers.
dev_server_start() {
  local port="$1" i
  (cd "$ROOT" && exec node_modules/.bin/vite --port "$port" --strictPort --clearScreen false) &
  DEV_SERVER_PID=$!
  for i in $(seq 1 150); do
    if curl -fsS -o /dev/null "http://localhost:$port/"; then return 0; fi
    kill -0 "$DEV_SERVER_PID" 2>/dev/null || break
    sleep 0.2
  done
  die "the development server did not come up on port $port"
}

dev_server_stop() {
  [ -n "${DEV_SERVER_PID:-}" ] || return 0
  kill -TERM "$DEV_SERVER_PID" 2>/dev/null || true
  wait "$DEV_SERVER_PID" 2>/dev/null || true
  DEV_SERVER_PID=
}

# ---------------------------------------------------------------------------
# The development background-removal model (scripts/dev-model/make_model.py): a small
# ONNX graph made here, never a downloaded one. The production model is a deployment file
# (README: "The background-removal model").

DEV_MODEL_SCRIPT="$ROOT/scripts/dev-model/make_model.py"
# The model's id, which is also its folder in bucket ml-models.
MODEL_ID="isnet-general/440dea96"

# dev_model <dir> [sizes]: writes the model's files into <dir>, again only when the script
# changed; sizes (CONFIG,PREPROCESSOR,MODEL bytes) pads them to the production byte counts.
dev_model() {
  local dir="$1" sizes="${2:-}"
  if [ ! -f "$dir/onnx/model_fp16.onnx" ] || [ "$DEV_MODEL_SCRIPT" -nt "$dir/onnx/model_fp16.onnx" ]; then
    rm -rf "$dir"
    /usr/bin/python3 "$DEV_MODEL_SCRIPT" "$dir" ${sizes:+--sizes "$sizes"} || die "could not make the development model"
  fi
}

# put_model <profile> <dir> [name]: stores a model folder in the profile's backend
# (database of DATABASE_URL, storage folder .local/<profile>/storage).
put_model() {
  TESSIVO_DATABASE_URL="$DATABASE_URL" TESSIVO_STORAGE_DIR="$LOCAL/$1/storage" \
    "$BACKEND_BIN" admin put-model "$2" ${3:+"$3"} >/dev/null
}

# True when the demo accounts of admin seed-demo are in the profile's database.
demo_seeded() {
  psql "$DATABASE_URL" -tAc \
    "select count(*) from auth.users where email in ('ada@demo.tessivo.example', 'ben@demo.tessivo.example')" \
    | grep -qx 2
}

# True when the profile's backend holds a model under MODEL_ID already.
model_stored() {
  psql "$DATABASE_URL" -tAc \
    "select 1 from storage.objects where bucket_id = 'ml-models' and name = '$MODEL_ID/onnx/model_fp16.onnx'" \
    | grep -q 1
}

# ---------------------------------------------------------------------------
# Janus, the media server of voice calls: its AudioBridge plugin mixes each conversation's
# call on the server. The configuration is generated under .local/<profile>/janus/ on every
# start: only AudioBridge and the WebSocket and HTTP transports are loaded, signalling and
# the admin API listen on loopback, media is pinned to one network interface (Janus never
# gathers candidates on loopback), and every session needs a token the backend registered.
#
# Settings (each with its default): TESSIVO_JANUS_WS_PORT (8188, the clients' WebSocket),
# TESSIVO_JANUS_ADMIN_PORT (7088, the admin API the backend drives), TESSIVO_JANUS_RTP_PORTS
# (20000-20999, media), TESSIVO_JANUS_INTERFACE (the interface of the default route; a crew
# server names its LAN interface; several are separated by commas),
# TESSIVO_JANUS_SESSION_TIMEOUT and
# TESSIVO_JANUS_RECLAIM_TIMEOUT (seconds; generous, so a 600 ms link that drops for a while
# keeps its call: the session outlives a lost socket until the client claims it again).

JANUS_BIN="${TESSIVO_JANUS_BIN:-/usr/bin/janus}"

# The folder of Janus's modules (plugins/, transports/, events/).
janus_modules_dir() {
  local d
  for d in /usr/lib/*/janus /usr/lib/janus; do
    if [ -e "$d/plugins/libjanus_audiobridge.so" ]; then echo "$d"; return 0; fi
  done
  die "Janus's AudioBridge plugin is not installed (Debian package janus)"
}

# The network interface that carries the default route, else the first one that is up.
janus_default_interface() {
  local dev
  dev="$(ip -o route show default 2>/dev/null | awk '{for (i = 1; i < NF; i++) if ($i == "dev") { print $(i + 1); exit }}')"
  [ -n "$dev" ] || dev="$(ip -o link show up 2>/dev/null | awk -F': ' '$2 != "lo" { sub(/@.*/, "", $2); print $2; exit }')"
  echo "${dev:-eth0}"
}

# Every module file in <dir> except those named, comma-separated: what Janus must not load.
janus_disable_list() {
  local dir="$1"; shift
  local f name keep out=""
  for f in "$dir"/*.so; do
    name="$(basename "$f")"
    for keep in "$@"; do [ "$name" = "$keep" ] && continue 2; done
    out="${out:+$out,}$name"
  done
  echo "$out"
}

# janus_start <profile> <ws port> <admin port> <rtp ports> <backend port>: writes the
# configuration, starts Janus in the background and waits for its admin API. Sets
# JANUS_PID, JANUS_WS_URL and JANUS_ADMIN_URL. Needs the profile's secrets (ensure_profile).
janus_start() {
  local profile="$1" ws_port="$2" admin_port="$3" rtp_ports="$4" backend_port="$5"
  local dir="$LOCAL/$profile/janus" log="$LOCAL/$profile/janus.log" mods iface
  mods="$(janus_modules_dir)"
  iface="${TESSIVO_JANUS_INTERFACE:-$(janus_default_interface)}"
  case "$iface" in *[!A-Za-z0-9._,-]*|"") die "TESSIVO_JANUS_INTERFACE '$iface' is not a list of interface names" ;; esac
  case "$rtp_ports" in [0-9]*-[0-9]*) ;; *) die "the RTP port range '$rtp_ports' is not <first>-<last>" ;; esac
  rm -rf "$dir"; mkdir -p "$dir"; chmod 700 "$dir"
  ( umask 077
    cat > "$dir/janus.jcfg" <<CONF
general: {
	configs_folder = "$dir"
	plugins_folder = "$mods/plugins"
	transports_folder = "$mods/transports"
	events_folder = "$mods/events"
	loggers_folder = "$mods/loggers"
	debug_level = ${TESSIVO_JANUS_DEBUG_LEVEL:-4}
	debug_timestamps = true
	debug_colors = false
	server_name = "tessivo-$profile"
	admin_secret = "$TESSIVO_JANUS_ADMIN_SECRET"
	token_auth = true
	session_timeout = ${TESSIVO_JANUS_SESSION_TIMEOUT:-180}
	reclaim_session_timeout = ${TESSIVO_JANUS_RECLAIM_TIMEOUT:-120}
	hide_dependencies = true
	protected_folders = ["/bin", "/boot", "/dev", "/etc", "/lib", "/proc", "/sbin", "/sys", "/usr", "/var"]
}
media: {
	rtp_port_range = "$rtp_ports"
}
nat: {
	nice_debug = false
	full_trickle = true
	ignore_mdns = true
	ice_enforce_list = "$iface"
}
plugins: {
	disable = "$(janus_disable_list "$mods/plugins" libjanus_audiobridge.so)"
}
transports: {
	disable = "$(janus_disable_list "$mods/transports" libjanus_websockets.so libjanus_http.so)"
}
loggers: {
	disable = "$(janus_disable_list "$mods/loggers")"
}
events: {
	broadcast = true
	disable = "$(janus_disable_list "$mods/events" libjanus_sampleevh.so)"
	stats_period = 0
}
CONF
    cat > "$dir/janus.transport.websockets.jcfg" <<CONF
general: {
	json = "compact"
	ws = true
	ws_port = $ws_port
	ws_ip = "127.0.0.1"
	wss = false
}
admin: {
	admin_ws = false
	admin_wss = false
}
CONF
    cat > "$dir/janus.transport.http.jcfg" <<CONF
general: {
	json = "compact"
	http = false
	https = false
}
admin: {
	admin_base_path = "/admin"
	admin_http = true
	admin_port = $admin_port
	admin_ip = "127.0.0.1"
	admin_https = false
}
CONF
    cat > "$dir/janus.plugin.audiobridge.jcfg" <<CONF
general: {
	admin_key = "$TESSIVO_JANUS_ADMIN_SECRET"
	lock_rtp_forward = true
	lock_play_file = true
	string_ids = true
	events = true
}
CONF
    cat > "$dir/janus.eventhandler.sampleevh.jcfg" <<CONF
general: {
	enabled = true
	events = "sessions,handles,plugins,core"
	grouping = true
	json = "compact"
	backend = "http://127.0.0.1:$backend_port/media/v1/events"
	backend_user = "janus"
	backend_pwd = "$TESSIVO_JANUS_EVENTS_SECRET"
	max_retransmissions = 8
	retransmissions_backoff = 200
}
CONF
  )
  "$JANUS_BIN" -C "$dir/janus.jcfg" -F "$dir" >"$log" 2>&1 &
  JANUS_PID=$!
  JANUS_WS_URL="ws://127.0.0.1:$ws_port"
  JANUS_ADMIN_URL="http://127.0.0.1:$admin_port/admin"
  local i
  for i in $(seq 1 100); do
    if curl -fsS -d '{"janus":"ping","transaction":"ready"}' "$JANUS_ADMIN_URL" 2>/dev/null | grep -q pong; then
      return 0
    fi
    kill -0 "$JANUS_PID" 2>/dev/null || break
    sleep 0.1
  done
  tail -20 "$log" >&2
  die "Janus did not come up (admin API on port $admin_port)"
}

janus_stop() {
  [ -n "${JANUS_PID:-}" ] || return 0
  kill -TERM "$JANUS_PID" 2>/dev/null || true
  wait "$JANUS_PID" 2>/dev/null || true
  JANUS_PID=
}

# ---------------------------------------------------------------------------
# The desktop host.

HOST_BIN="$ROOT/build/native/host/velmora-quessa-tessivo"

host_run() {
  # Qt WebEngine's sandbox cannot run as root; a normal user's run keeps it on.
  if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
  # The window's device storage goes to .local/run/host/com.velmora.tessivo rather than
  # the user's own data folder, so checkouts (and people sharing a machine account) do
  # not share one storage folder and lock; TESSIVO_HOST_PORT moves the page's origin, and
  # TESSIVO_HOST_DEV_SERVER (set by the caller) loads the development server instead.
  TESSIVO_HOST_DATA_HOME="$LOCAL/run/host" "$HOST_BIN"
}
