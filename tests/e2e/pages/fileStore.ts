// Test-only entry page: puts the local file store and a few raw IndexedDB helpers on
// `window.fileStoreHarness`, so a spec can drive the store in the browser without
// screens. Bundled by testPages.ts when its test runs; never part of dist/.

import { FileStore, fileStore, type FileStoreOptions } from '../../../client/files/fileStore';

export interface SchemaDescription {
  version: number;
  stores: {
    name: string;
    keyPath: string | string[] | null;
    autoIncrement: boolean;
    indexes: { name: string; keyPath: string | string[]; unique: boolean; multiEntry: boolean }[];
  }[];
}

/** A cached blob as stored: key, size and its first byte (the fill it was made with). */
export interface DataItem {
  key: IDBValidKey;
  size: number | null;
  first: number | null;
}

export interface FileStoreHarness {
  /** The store under test; `configure` replaces it (with a fresh connection cache). */
  store: FileStore;
  /** The program's own instance, as the router's clean-ups use it. */
  shared: FileStore;
  /** The time `store` sees when configured with a fake clock. */
  clock: number;
  /** Every "[tessivo] …" line: the context and the failure's name and message. */
  logs: { context: string; error: string }[];
  configure(options: { downloadLimit?: number; fakeClock?: boolean }): void;
  /** A blob of `size` bytes, each `fill` (default 0). */
  blob(size: number, fill?: number): Blob;
  /** The blob's bytes as text, or null. */
  text(blob: Blob | null): Promise<string | null>;
  databases(): Promise<string[]>;
  /** Creates (or opens) a database the way another program would, and closes it. */
  createForeign(name: string): Promise<void>;
  schema(name: string): Promise<SchemaDescription>;
  /** All values (and keys) of one object store, through a connection of its own. */
  dump(dbName: string, storeName: string): Promise<{ key: IDBValidKey; value: unknown }[]>;
  /** Writes one value as it is, past the store's own checks. */
  rawPut(dbName: string, storeName: string, value: unknown, key?: IDBValidKey): Promise<void>;
  /** The download cache as stored: "downloadInfo" records and "downloadData" keys. */
  downloads(userId: string): Promise<{ info: unknown[]; data: DataItem[] }>;
  /** Opens at `version` without ever letting go, the way an older or careless window might. */
  holdOpen(name: string, version: number): Promise<string>;
}

function openRaw(name: string, version?: number): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    const request = indexedDB.open(name, version);
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

function done(tx: IDBTransaction): Promise<void> {
  return new Promise((resolve, reject) => {
    tx.oncomplete = () => resolve();
    tx.onabort = () => reject(tx.error);
  });
}

const logs: FileStoreHarness['logs'] = [];
const consoleError = console.error.bind(console);
console.error = (...items: unknown[]) => {
  const first = items[0];
  if (typeof first === 'string' && first.startsWith('[tessivo] ')) {
    const error = items[1];
    logs.push({
      context: first.slice('[tessivo] '.length),
      error: error instanceof Error ? `${error.name}: ${error.message}` : String(error),
    });
  }
  consoleError(...items);
};

const held: IDBDatabase[] = [];

const harness: FileStoreHarness = {
  store: new FileStore(),
  shared: fileStore,
  clock: 1_000,
  logs,

  configure({ downloadLimit, fakeClock }) {
    const options: FileStoreOptions = {};
    if (downloadLimit !== undefined) options.downloadLimit = downloadLimit;
    if (fakeClock) options.now = () => harness.clock;
    harness.store = new FileStore(options);
  },

  blob(size, fill = 0) {
    return new Blob([new Uint8Array(size).fill(fill)]);
  },

  async text(blob) {
    return blob === null ? null : blob.text();
  },

  async databases() {
    return (await indexedDB.databases()).map((d) => d.name ?? '').sort();
  },

  async createForeign(name) {
    const db = await openRaw(name);
    db.close();
  },

  async schema(name) {
    const db = await openRaw(name);
    try {
      const names = [...db.objectStoreNames];
      if (names.length === 0) return { version: db.version, stores: [] };
      const tx = db.transaction(names, 'readonly');
      return {
        version: db.version,
        stores: names.map((storeName) => {
          const store = tx.objectStore(storeName);
          return {
            name: storeName,
            keyPath: store.keyPath,
            autoIncrement: store.autoIncrement,
            indexes: [...store.indexNames].map((indexName) => {
              const index = store.index(indexName);
              return {
                name: index.name,
                keyPath: index.keyPath,
                unique: index.unique,
                multiEntry: index.multiEntry,
              };
            }),
          };
        }),
      };
    } finally {
      db.close();
    }
  },

  async dump(dbName, storeName) {
    const db = await openRaw(dbName);
    try {
      const tx = db.transaction(storeName, 'readonly');
      const out: { key: IDBValidKey; value: unknown }[] = [];
      const request = tx.objectStore(storeName).openCursor();
      request.onsuccess = () => {
        const cursor = request.result;
        if (!cursor) return;
        out.push({ key: cursor.key, value: cursor.value });
        cursor.continue();
      };
      await done(tx);
      return out;
    } finally {
      db.close();
    }
  },

  async rawPut(dbName, storeName, value, key) {
    const db = await openRaw(dbName);
    try {
      const tx = db.transaction(storeName, 'readwrite');
      tx.objectStore(storeName).put(value, key);
      await done(tx);
    } finally {
      db.close();
    }
  },

  async downloads(userId) {
    const name = `tessivo-files.${userId}`;
    const info = (await harness.dump(name, 'downloadInfo')).map((item) => item.value);
    const data: DataItem[] = [];
    for (const { key, value } of await harness.dump(name, 'downloadData')) {
      const blob = value instanceof Blob ? value : null;
      const head = blob ? new Uint8Array(await blob.slice(0, 1).arrayBuffer()) : null;
      data.push({ key, size: blob?.size ?? null, first: head?.[0] ?? null });
    }
    return { info, data };
  },

  holdOpen(name, version) {
    return new Promise((resolve, reject) => {
      const request = indexedDB.open(name, version);
      request.onupgradeneeded = () => {
        const db = request.result;
        if (!db.objectStoreNames.contains('later')) db.createObjectStore('later');
      };
      request.onsuccess = () => {
        held.push(request.result);
        resolve('open');
      };
      request.onblocked = () => resolve('blocked');
      request.onerror = () => reject(request.error);
    });
  },
};

window.fileStoreHarness = harness;
document.title = 'file store harness ready';

declare global {
  interface Window {
    fileStoreHarness: FileStoreHarness;
  }
}
