# The real client libraries against the backend that stage 40 started.
npx vitest run --config backend/tests/conformance/vitest.config.ts
