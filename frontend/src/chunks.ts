// Loading a chunk of the interface (a screen, a map). A chunk whose files did not all come (a
// style sheet that failed to load has been seen) is asked for once more after a short pause
// before the failure stands: the module loader puts a new sheet in place of one that failed,
// whereas a failed lazy component stays failed until the page is loaded again.
export const CHUNK_RETRY_MS = 300;

export function loadRetried<T>(load: () => Promise<T>, pause = CHUNK_RETRY_MS): Promise<T> {
  return load().catch(() => new Promise<void>((done) => setTimeout(done, pause)).then(load));
}
