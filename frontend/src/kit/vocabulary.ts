// The backend's band and mode lists, asked once per page: later users share the first answer.
import { useEffect, useState } from 'react';
import { readPastGate } from '../bridge';
import type { Vocabulary } from '../types/operating';


const EMPTY: Vocabulary = { bands: [], modes: [] };
let pending: Promise<Vocabulary> | null = null;
// The answer once it came: a form opened later starts with the lists instead of drawing itself
// a second time when they arrive.
let known: Vocabulary | null = null;

export function loadVocabulary(): Promise<Vocabulary> {
  if (!pending) {
    pending = readPastGate({ command: 'vocabulary' }).then(
      (reply) => ({
        bands: Array.isArray(reply?.bands) ? reply.bands : [],
        modes: Array.isArray(reply?.modes) ? reply.modes : [],
      }),
      // A failure stays until the page reloads: the lists stay empty.
      () => EMPTY,
    );
    void pending.then((v) => (known = v));
  }
  return pending;
}

export function useVocabulary(): Vocabulary {
  const [vocabulary, setVocabulary] = useState<Vocabulary>(() => known ?? EMPTY);
  useEffect(() => {
    let live = true;
    void loadVocabulary().then((v) => live && setVocabulary(v));
    return () => {
      live = false;
    };
  }, []);
  return vocabulary;
}
