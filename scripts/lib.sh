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
  libboost-dev libpq-dev libsodium-dev libbrotli-dev libcurl4-openssl-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev clang clang-format libclang-rt-14-dev minisign
  postgresql-15 postgresql-contrib
  chromium xvfb xauth xdotool x11-utils iproute2 wrk brotli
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
  local profile="$1" backend_url="$2" dir="$LOCAL/$1"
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
  if [ "$profile" = test ]; then
    origins="$origins,http://127.0.0.1:${TESSIVO_TEST_WEB_PORT}"
    # The desktop hosts that end-to-end specs open serve their pages on these ports.
    local p; for p in ${TESSIVO_TEST_HOST_PORTS//,/ }; do origins="$origins,http://127.0.0.1:$p"; done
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
  if [ "$profile" = test ]; then env+=(TESSIVO_ATTEMPTS_PER_CLIENT=100000); fi
  if [ "$out" = console ]; then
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
