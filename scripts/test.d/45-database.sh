# Row-level policies and database functions on a real PostgreSQL. The tests get a database of
# their own in the test cluster (stage 40 starts it; it is started here when this stage runs
# alone), migrated by the backend's own runner, and act as different users against it.
pg_start test "$TESSIVO_TEST_PG_PORT"
at_exit "pg_stop test"
sql_test_db=tessivo_policies
PGOPTIONS="-c client_min_messages=warning" psql -h 127.0.0.1 -p "$PG_PORT" -U postgres -d postgres -q \
  -c "drop database if exists $sql_test_db with (force)" -c "create database $sql_test_db" >/dev/null
TESSIVO_SQL_TEST_DATABASE_URL="postgresql://postgres:${PG_PASSWORD}@127.0.0.1:${PG_PORT}/$sql_test_db"
export TESSIVO_SQL_TEST_DATABASE_URL
TESSIVO_DATABASE_URL="$TESSIVO_SQL_TEST_DATABASE_URL" "$BACKEND_BIN" admin migrate >/dev/null
npx vitest run --config backend/tests/sql/vitest.config.ts
