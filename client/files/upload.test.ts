// What a failed upload means. The exchange itself runs against the real backend in
// tests/e2e/upload.spec.ts.

import { DetailedError, type HttpRequest, type HttpResponse } from 'tus-js-client';
import { expect, test } from 'vitest';
import { failedStatus, isPassingTrouble, outcomeOfStatus, REFUSED_TEXTS } from './upload';

test.each<[number | undefined, ReturnType<typeof outcomeOfStatus>]>([
  [409, { kind: 'done' }],
  [undefined, { kind: 'retry' }],
  [401, { kind: 'retry' }],
  [408, { kind: 'retry' }],
  [429, { kind: 'retry' }],
  [500, { kind: 'retry' }],
  [503, { kind: 'retry' }],
  [504, { kind: 'retry' }],
  [403, { kind: 'refused', reason: REFUSED_TEXTS.forbidden }],
  [413, { kind: 'refused', reason: REFUSED_TEXTS.tooLarge }],
  [400, { kind: 'refused', reason: 'The server refused the file.' }],
  [404, { kind: 'refused', reason: 'The server refused the file.' }],
  [423, { kind: 'refused', reason: 'The server refused the file.' }],
  // A 2xx without the headers the exchange needs.
  [201, { kind: 'refused', reason: 'The server refused the file.' }],
])('status %s ends as %j', (status, want) => {
  expect(outcomeOfStatus(status)).toEqual(want);
  expect(isPassingTrouble(status)).toBe(want.kind === 'retry');
});

test('the refusal texts', () => {
  expect(REFUSED_TEXTS).toEqual({
    forbidden: "You can't share files in this conversation right now.",
    tooLarge: 'The file is larger than 25 MB.',
    other: 'The server refused the file.',
  });
});

// The library's own error, as it reports a failed request; its typings leave out the
// constructor's request and response arguments.
function requestFailure(status: number | null): DetailedError {
  const request = { getHeader: () => undefined, getMethod: () => 'PATCH', getURL: () => 'u' };
  const response = status === null ? null : { getStatus: () => status, getBody: () => '' };
  const failure = new DetailedError('tus: failed');
  failure.originalRequest = request as unknown as HttpRequest;
  failure.originalResponse = response as unknown as HttpResponse | null;
  return failure;
}

test.each<[string, unknown, number | undefined]>([
  ['an answer', requestFailure(503), 503],
  ['no answer', requestFailure(null), undefined],
  ['status 0 (the request never got through)', requestFailure(0), undefined],
  ['not from a request', new Error('the file could not be read'), undefined],
])('the status of a failure with %s', (_name, failure, want) =>
  expect(failedStatus(failure)).toBe(want),
);
