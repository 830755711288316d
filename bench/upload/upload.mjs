/* global process, console */
// One resumable upload of a random file with tus-js-client, set up the way the program's
// upload engine sets it up (6 MiB pieces, creation with data, the same retry delays).
// Prints one JSON line: seconds, requests by method, retries, and the bytes the server holds.
//
//   node upload.mjs <backend url> <bucket/object path> <bytes>
// Environment: BENCH_APIKEY, BENCH_TOKEN (a signed-in user's access token).
import { randomBytes } from 'node:crypto';
import { Upload } from 'tus-js-client';

const [backend, objectPath, sizeText] = process.argv.slice(2);
const size = Number(sizeText);
if (!backend || !objectPath || !Number.isInteger(size) || size <= 0) {
  console.error('usage: node upload.mjs <backend url> <bucket/object> <bytes>');
  process.exit(2);
}
const [bucketName, ...rest] = objectPath.split('/');
const file = randomBytes(size);
const requests = { POST: 0, PATCH: 0, HEAD: 0 };
let retries = 0;

const started = process.hrtime.bigint();
await new Promise((resolve, reject) => {
  const upload = new Upload(file, {
    endpoint: `${backend}/storage/v1/upload/resumable`,
    chunkSize: 6 * 1024 * 1024,
    retryDelays: [0, 3000, 10000],
    uploadDataDuringCreation: true,
    headers: {
      apikey: process.env.BENCH_APIKEY,
      authorization: `Bearer ${process.env.BENCH_TOKEN}`,
      'x-upsert': 'false',
    },
    metadata: {
      bucketName,
      objectName: rest.join('/'),
      contentType: 'application/octet-stream',
      cacheControl: '3600',
    },
    onBeforeRequest: (req) => {
      const method = req.getMethod();
      requests[method] = (requests[method] ?? 0) + 1;
    },
    onShouldRetry: () => {
      retries += 1;
      return true;
    },
    onSuccess: resolve,
    onError: reject,
  });
  upload.start();
});
const seconds = Number(process.hrtime.bigint() - started) / 1e9;
console.log(JSON.stringify({ seconds, requests, retries, size }));
