// The entry's values outside React's state. A key typed in a field changes the store, and only
// what reads that field (its input, a panel that shows it) is drawn again: the form reads the
// values when it saves, resets or fills, and follows only facts that change rarely.
import { useSyncExternalStore } from 'react';
import type { EntryForm } from './operatingModel';

export interface ValueStore<T> {
  get(): T;
  // At once: a value set here is what the next read gives, also within the same handler.
  set(next: T | ((value: T) => T)): void;
  subscribe(listener: () => void): () => void;
}
export type EntryStore = ValueStore<EntryForm>;

export function createEntryStore(initial: EntryForm): EntryStore {
  return createValueStore(initial);
}

// A value the form holds for the parts beside it, outside React's state: only what reads it is
// drawn again when it changes.
export function createValueStore<T>(initial: T): ValueStore<T> {
  let value = initial;
  const listeners = new Set<() => void>();
  return {
    get: () => value,
    set(next) {
      const after = typeof next === 'function' ? (next as (value: T) => T)(value) : next;
      if (after === value) return;
      value = after;
      for (const listener of [...listeners]) listener();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
  };
}

// One fact read from the entry; drawn again only when that fact changes. `read` must give the
// same value for the same entry (a string, a flag, or an object the entry itself holds).
export function useEntryValue<T>(store: EntryStore, read: (entry: EntryForm) => T): T {
  return useStoreValue(store, read);
}

export function useStoreValue<S, T>(store: ValueStore<S>, read: (value: S) => T): T {
  return useSyncExternalStore(store.subscribe, () => read(store.get()));
}
