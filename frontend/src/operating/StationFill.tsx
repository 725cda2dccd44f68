// The station's fill: the values the looked-up station gives filled into the empty fields of the
// entry, taken back when the call changes, and never over what the operator typed. The station
// is followed here, apart from the form, so that a key in the call draws the follower and the
// call field and the form only when what it shows of the station changes.
import { useLayoutEffect, useRef, useState, type ReactNode, type RefObject } from 'react';
import { LOCATION_FIELDS, PREFIX_SOURCE, entityName, entryValue, withEntryValue } from './operatingModel';
import { useStationContext, type StationContext } from './StationPanel';
import { createValueStore, useEntryValue, type EntryStore, type ValueStore } from './entryStore';
import { useSteady } from './useSteady';
import type { Snapshot } from '../types/snapshot';

// What the form shows of the station: the same object while none of it changes.
export interface StationFacts {
  // The station the panel names, once the keys pause.
  shown: StationContext;
  // The typed call's own history, once it has come.
  history: StationContext['history'];
  // The call typed is the one the panel names, or the panel names none.
  typedShown: boolean;
}
const NO_STATION: StationContext = { call: '', history: null, online: null, values: {} };
const NO_FACTS: StationFacts = { shown: NO_STATION, history: null, typedShown: true };

// What the fill keeps between keys: the fields the operator edited, the values filled in for the
// call, and what the form shows of its station. `calm` is what a key typed does to the form
// besides its value.
export function useStationFill(store: EntryStore, calm: () => void) {
  const setEntry = store.set;
  const edited = useRef(new Set<string>());
  const filled = useRef(new Map<string, string>());
  // A whole entry put in place: what was filled in for the call before belongs to that entry.
  const forgetFilled = () => {
    filled.current.clear();
    edited.current.clear();
  };

  // The station of the call typed, followed apart from the form (see StationFollower below) and
  // held outside React's state: only the parts that show it (the note, the call's mark, the side
  // panel) read it, so a station named draws them and leaves the form as it was.
  const [facts] = useState<ValueStore<StationFacts>>(() => createValueStore(NO_FACTS));
  const typed = useRef<StationContext>(NO_FACTS.shown);

  // A value typed, or taken from the panel: the fill leaves that field alone from now on.
  const takeValue = useSteady((key: string, value: string) => {
    calm();
    setEntry((e) => {
      if (key === 'DXCC') {
        edited.current.add('DXCC').add('COUNTRY');
        return withEntryValue(withEntryValue(e, 'DXCC', value), 'COUNTRY', entityName(value));
      }
      if (key === 'COUNTRY') {
        edited.current.add('DXCC').add('COUNTRY');
        const dxcc = (typed.current.values.DXCC ?? []).find((g) => entityName(g.value) === value)?.value ?? '';
        return withEntryValue(withEntryValue(e, 'COUNTRY', value), 'DXCC', dxcc);
      }
      edited.current.add(key);
      return withEntryValue(e, key, value);
    });
  });
  return { edited, filled, forgetFilled, facts, typed, takeValue };
}

// The station of the call typed: asked for once the keys pause, its values filled into the empty
// fields and taken back when the call changes. Followed here, apart from the form, a key in the
// call draws this and the call field; what it knows of the station goes to `onFacts`.
export function StationFollower({
  store,
  refresh,
  lookup,
  visible,
  band,
  mode,
  contest,
  filled,
  edited,
  typed,
  onCall,
  onFacts,
  children,
}: {
  store: EntryStore;
  refresh: unknown;
  lookup: Snapshot['lookup'];
  visible: boolean;
  band: string;
  mode: string;
  contest: string;
  filled: RefObject<Map<string, string>>;
  edited: RefObject<Set<string>>;
  typed: RefObject<StationContext>;
  onCall: () => void;
  onFacts: (facts: StationFacts) => void;
  // What waits while the call is looked up (the programs' marks, for what its history fills in),
  // drawn here: handed to the form, the lookup's start drew the whole screen again at the third
  // key of every call.
  children: (lookingUp: boolean) => ReactNode;
}) {
  const station = useStationContext(useEntryValue(store, (e) => e.call), refresh, lookup, visible, band, mode, contest);
  useLayoutEffect(() => {
    typed.current = station;
  });
  const lastCall = useRef(station.call);
  // Both before the frame is drawn: the values filled in (or taken back) for a call show in the
  // same frame as its history, not in a second drawing of the entry and the panel.
  useLayoutEffect(() => {
    if (lastCall.current === station.call) return;
    lastCall.current = station.call;
    onCall();
    const undo = [...filled.current].filter(([key]) => !edited.current.has(key));
    // Most keys have nothing to take back: no second render of the screen for them.
    if (undo.length > 0)
      store.set((e) => {
        let next = e;
        for (const [key, value] of undo) if (entryValue(next, key) === value) next = withEntryValue(next, key, '');
        return next;
      });
    filled.current.clear();
    edited.current.clear();
  }, [station.call]); // eslint-disable-line react-hooks/exhaustive-deps
  useLayoutEffect(() => {
    const target = station.call;
    const values = station.values;
    if (!target || Object.keys(values).length === 0) return;
    store.set((e) => {
      // Only for the call the form holds when the update runs.
      if (e.call.trim().toUpperCase() !== target) return e;
      let next = e;
      for (const [key, list] of Object.entries(values)) {
        if (edited.current.has(key) || entryValue(next, key).trim() !== '') continue;
        const value = target.includes('/') && LOCATION_FIELDS.includes(key) ? list.find((g) => g.sources.includes(PREFIX_SOURCE))?.value : list[0]?.value;
        if (!value) continue;
        next = withEntryValue(next, key, value);
        filled.current.set(key, value);
      }
      return next;
    });
  }, [station.values]); // eslint-disable-line react-hooks/exhaustive-deps

  const history = station.history?.call === station.call ? station.history : null;
  // Asked once the panel names the call, with what its history filled in.
  const lookingUp = station.call.length >= 3 && station.shown.call !== station.call;
  // Nothing named yet counts as the typed call's: the form keeps nothing for an empty panel, and
  // so the first key of a call no longer draws the whole screen again for a change it ignores.
  const typedShown = station.shown.call === '' || station.call === station.shown.call;
  const { shown } = station;
  useLayoutEffect(() => onFacts({ shown, history, typedShown }), [shown, history, typedShown, onFacts]);
  return children(lookingUp);
}
