// The benchmark's worker: the client's own segmenter, on WebAssembly only, with the
// number of threads its name gives ("threads=2").

import { serveRequests } from '../../client/background_removal/segmenter';

const threads = Number(/threads=(\d+)/.exec(self.name)?.[1] ?? '1');
serveRequests({ threads, wasmOnly: true });
