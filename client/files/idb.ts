// Promises over IndexedDB's events. Awaiting a request inside a transaction keeps the
// transaction alive: the continuation runs in the microtask checkpoint of the success
// event, while the transaction is still active.

export const OPEN_FAILED = 'IndexedDB open failed';
export const REQUEST_FAILED = 'IndexedDB request failed';
export const TRANSACTION_ABORTED = 'IndexedDB transaction aborted';
export const TRANSACTION_FAILED = 'IndexedDB transaction failed';

/** The platform's error where it gives one, else an Error with our own text. */
export function platformError(error: DOMException | null | undefined, fallback: string): Error {
  return error ?? new Error(fallback);
}

/** Settles with the request's result, or its error. */
export function requestResult<T>(request: IDBRequest<T>): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(platformError(request.error, REQUEST_FAILED));
  });
}

/** Settles when the transaction has committed, or with why it did not. */
export function transactionDone(tx: IDBTransaction): Promise<void> {
  return new Promise<void>((resolve, reject) => {
    tx.oncomplete = () => resolve();
    tx.onabort = () => reject(platformError(tx.error, TRANSACTION_ABORTED));
    // A failed request's error event reaches the transaction before its abort does.
    tx.onerror = (event) => {
      const target = event.target as IDBRequest | IDBTransaction | null;
      reject(platformError(target?.error ?? tx.error, TRANSACTION_FAILED));
    };
  });
}

/**
 * Runs `body` in one transaction and settles once the transaction has committed, with the
 * body's value. If the body fails the transaction is aborted, so nothing it wrote stays.
 */
export async function inTransaction<T>(
  db: IDBDatabase,
  stores: string | string[],
  mode: IDBTransactionMode,
  body: (tx: IDBTransaction) => Promise<T> | T,
): Promise<T> {
  const tx = db.transaction(stores, mode);
  const done = transactionDone(tx);
  let value: T;
  try {
    value = await body(tx);
  } catch (error) {
    // The body's failure says more than the abort it leads to.
    done.catch(() => {});
    try {
      tx.abort();
    } catch {
      // Already finished or aborted by the failed request.
    }
    throw error;
  }
  await done;
  return value;
}
