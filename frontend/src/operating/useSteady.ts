// The operating screen's steady handlers, in a file of their own so that the form and the hooks
// it is composed of share one.
import { useCallback, useRef } from 'react';

// A handler that stays the same function and calls what the latest render gave: the panels
// beside the entry are memoised, and a handler made anew for each key would draw them again.
export function useSteady<A extends unknown[], R>(handler: (...args: A) => R): (...args: A) => R {
  const latest = useRef(handler);
  latest.current = handler;
  return useCallback((...args: A) => latest.current(...args), []);
}
