// A file from one member to another, end to end in Chromium against the real backend:
// kept on the sender's device, uploaded with a restart of the client in the middle,
// named in a message, listed among the conversation's shared files, downloaded (the
// second time from the device, even offline), refused to anyone but its sender for
// deletion, deleted, found gone, and saved to disk.

import { backendUrl, onHost } from './env';
import { test as base, expect } from './fixtures';
import {
  openFilesPage,
  signUpUser,
  skipWithoutFileStorage,
  type FilesPage,
  type TestUser,
} from './filesHarness';
import { FaultProxy } from './support/faultProxy';

const MiB = 1024 * 1024;
const TUS = /\/storage\/v1\/upload\/resumable/;

interface Member {
  files: FilesPage;
  user: TestUser;
}

interface Crew {
  proxy: FaultProxy;
  ann: Member;
  bo: Member;
  /** Ann's channel, which Bo joined with an invite. */
  conversationId: string;
}

const test = base.extend<{ crew: Crew }>({
  crew: async ({ appBrowser, mailbox }, use, testInfo) => {
    await skipWithoutFileStorage(testInfo);
    const proxy = await FaultProxy.start(backendUrl);
    const annFiles = await openFilesPage(appBrowser, proxy.url);
    const boFiles = await openFilesPage(appBrowser, proxy.url);
    const ann = { files: annFiles, user: await signUpUser(annFiles, mailbox, 'Ann') };
    const bo = { files: boFiles, user: await signUpUser(boFiles, mailbox, 'Bo') };
    const conversationId = await annFiles.call(
      (h, u) => h.createChannel('deck', u),
      ann.user.userId,
    );
    const code = conversationId && (await annFiles.call((h, c) => h.invite(c), conversationId));
    const joined = code && (await boFiles.call((h, c) => h.join(c), code));
    if (!conversationId || joined !== conversationId) throw new Error('no shared channel');
    await use({ proxy, ann, bo, conversationId });
    await annFiles.context.close();
    await boFiles.context.close();
    await proxy.stop();
  },
});

test.skip(onHost, 'needs browser contexts of its own and request routing');

test('upload, resume after a reload, download from the device the second time, delete', async ({
  crew,
}) => {
  test.setTimeout(120_000);
  const { proxy, ann, bo, conversationId: C } = crew;
  const messageId = crypto.randomUUID();
  const fileId = crypto.randomUUID();
  const size = 9 * MiB;
  const paths = await ann.files.call(
    (h, a) => h.paths(a.C, a.messageId, a.fileId, 'Harbour.JPG', 'image/webp'),
    { C, messageId, fileId },
  );
  expect(paths).toEqual({
    path: `${C}/${messageId}/${fileId}.jpg`,
    previewPath: `${C}/${messageId}/${fileId}-preview.webp`,
  });
  const photo = { id: fileId, messageId, name: 'Harbour.JPG', type: 'image/jpeg', size, seed: 21 };

  // Ann's picture and its preview are on her device before anything is sent.
  await ann.files.call((h, a) => h.queue(a.user, a.photo, { size: 20000, type: 'image/webp' }), {
    user: ann.user.userId,
    photo,
  });

  // The link breaks in the middle of the second piece, and the client starts again.
  proxy.hold({ method: 'PATCH', path: TUS }, MiB);
  const upload = (part: 'file' | 'preview', path: string) =>
    ann.files.call(
      (h, a) => h.uploadQueued(a.part, a.user, a.messageId, a.fileId, a.part, a.path),
      { part, path, user: ann.user.userId, messageId, fileId },
    );
  expect(await upload('file', paths.path)).toBe(true);
  await expect.poll(() => proxy.holding).toBe(1);
  await ann.files.reload();
  const afterRestart = proxy.seen({ path: TUS }).length;
  expect(await upload('file', paths.path)).toBe(true);
  expect(await ann.files.call((h) => h.outcome('file'), null)).toEqual({ kind: 'done' });
  const resumed = proxy.seen({ path: TUS }).slice(afterRestart);
  expect(resumed.map((e) => e.method)).toEqual(['HEAD', 'PATCH']);
  expect(resumed[1]!.headers['upload-offset']).toBe(resumed[0]!.responseOffset);
  expect(await upload('preview', paths.previewPath!)).toBe(true);
  expect(await ann.files.call((h) => h.outcome('preview'), null)).toEqual({ kind: 'done' });

  // A message with no text names the two objects.
  expect(
    await ann.files.call((h, a) => h.send(a.messageId, a.C, '', a.files), {
      messageId,
      C,
      files: [
        { storage_path: paths.path, preview_path: paths.previewPath, file_name: 'Harbour.JPG' },
      ],
    }),
  ).toBeNull();

  // Bo finds it among the shared files, with the type and size the server found.
  const list = await bo.files.call((h, c) => h.listShared(c), C);
  expect(list).toEqual({
    ok: true,
    value: {
      files: [
        {
          id: expect.any(String),
          name: 'Harbour.JPG',
          type: 'image/jpeg',
          size,
          path: paths.path,
          previewPath: paths.previewPath,
          messageId,
          senderId: ann.user.userId,
          createdAt: expect.any(String),
        },
      ],
      hasMore: false,
    },
  });
  const shared = list.ok ? list.value.files[0]! : null;

  // The first download comes from the server, the second from Bo's device; after a
  // restart of the client with the connection cut, it is still there.
  const objectGets = () =>
    proxy.seen({
      method: 'GET',
      path: new RegExp(`/storage/v1/object/attachments/${paths.path}$`),
    });
  const want = await bo.files.call((h, s) => h.sha256(s, 21), size);
  const fetchAs = (member: Member) =>
    member.files.call((h, a) => h.download(a.user, a.path), {
      user: member.user.userId,
      path: paths.path,
    });
  expect((await fetchAs(bo))?.sha256).toBe(want);
  expect(objectGets()).toHaveLength(1);
  expect((await fetchAs(bo))?.sha256).toBe(want);
  expect(objectGets()).toHaveLength(1);
  await bo.files.reload();
  await bo.files.context.setOffline(true);
  expect(await fetchAs(bo)).toMatchObject({ size, sha256: want });
  await bo.files.context.setOffline(false);
  expect(objectGets()).toHaveLength(1);

  // Only the sender may delete it.
  expect(
    await bo.files.call((h, a) => h.deleteFile(a.user, a.file), {
      user: bo.user.userId,
      file: shared!,
    }),
  ).toEqual({
    ok: false,
    message: 'Only the person who sent a file can delete it.',
  });
  expect((await bo.files.call((h, c) => h.listShared(c), C)).ok).toBe(true);

  // Ann has it on her device too; deleting takes her copies along, and the message with
  // nothing else in it goes with the file.
  expect((await fetchAs(ann))?.sha256).toBe(want);
  expect(
    await ann.files.call((h, a) => h.deleteFile(a.user, a.file), {
      user: ann.user.userId,
      file: shared!,
    }),
  ).toEqual({
    ok: true,
    value: { messageDeleted: true },
  });
  expect(
    await ann.files.call((h, a) => h.cached(a.user, a.path), {
      user: ann.user.userId,
      path: paths.path,
    }),
  ).toBeNull();
  expect(await bo.files.call((h, c) => h.listShared(c), C)).toEqual({
    ok: true,
    value: { files: [], hasMore: false },
  });
  const check = await bo.files.call((h, a) => h.checkDeleted(a.messageId, a.path), {
    messageId,
    path: paths.path,
  });
  expect(check).toEqual({ gone: true, messageDeletedAt: expect.any(String) });
  // The object is gone from the server: Ann, without a copy, gets nothing.
  expect(await fetchAs(ann)).toBeNull();
});

test('a file that is still attached is not gone', async ({ crew }) => {
  const { ann, bo, conversationId: C } = crew;
  const messageId = crypto.randomUUID();
  const path = `${C}/${messageId}/${crypto.randomUUID()}.txt`;
  await ann.files.call((h, p) => h.uploadMade('note', p, 300, 2, 'text/plain'), path);
  expect(await ann.files.call((h) => h.outcome('note'), null)).toEqual({ kind: 'done' });
  expect(
    await ann.files.call((h, a) => h.send(a.messageId, a.C, 'the note', a.files), {
      messageId,
      C,
      files: [{ storage_path: path, preview_path: null, file_name: 'note.txt' }],
    }),
  ).toBeNull();
  expect(
    await bo.files.call((h, a) => h.checkDeleted(a.messageId, a.path), { messageId, path }),
  ).toEqual({
    gone: false,
    messageDeletedAt: null,
  });
  expect(
    await bo.files.call((h, a) => h.checkDeleted(a.messageId, a.path), {
      messageId: crypto.randomUUID(),
      path,
    }),
  ).toEqual({ gone: true, messageDeletedAt: null });
});

test('the shared files come in pages of 30, newest first, without gaps or repeats', async ({
  crew,
}) => {
  test.setTimeout(120_000);
  const { ann, bo, conversationId: C } = crew;
  // 31 files in two messages stored at the same moment would share a time stamp; one
  // message per file keeps the order of the rows the order of sending.
  const sent: string[] = [];
  for (let i = 0; i < 32; i++) {
    const messageId = crypto.randomUUID();
    const path = `${C}/${messageId}/${crypto.randomUUID()}.txt`;
    await ann.files.call((h, a) => h.uploadMade(`p${a.i}`, a.path, 10, a.i + 1, 'text/plain'), {
      path,
      i,
    });
    expect(await ann.files.call((h, i) => h.outcome(`p${i}`), i)).toEqual({ kind: 'done' });
    expect(
      await ann.files.call((h, a) => h.send(a.messageId, a.C, `file ${a.i}`, a.files), {
        messageId,
        C,
        i,
        files: [{ storage_path: path, preview_path: null, file_name: `f${i}.txt` }],
      }),
    ).toBeNull();
    sent.push(path);
  }
  const first = await bo.files.call((h, c) => h.listShared(c), C);
  if (!first.ok) throw new Error(first.message);
  expect(first.value.hasMore).toBe(true);
  expect(first.value.files.map((f) => f.path)).toEqual([...sent].reverse().slice(0, 30));
  const second = await bo.files.call((h, a) => h.listShared(a.C, a.last), {
    C,
    last: first.value.files.at(-1)!,
  });
  expect(second).toMatchObject({ ok: true, value: { hasMore: false } });
  expect(second.ok && second.value.files.map((f) => f.path)).toEqual([sent[1], sent[0]]);
});

test('saving a file to disk hands the browser a download under the file’s name', async ({
  crew,
}) => {
  const { bo } = crew;
  const [download, text] = await Promise.all([
    bo.files.page.waitForEvent('download'),
    bo.files.call((h) => h.saveToDisk(4096, 5, 'Crew list.pdf'), null),
  ]);
  // In a plain browser there is no sentence to show; the browser shows its own.
  expect(text).toBeNull();
  expect(download.suggestedFilename()).toBe('Crew list.pdf');
  const bytes = await import('node:fs/promises').then(async (fs) =>
    fs.readFile((await download.path())!),
  );
  expect(bytes.length).toBe(4096);
});
