// The side of the entry: the station panel and the recent contacts, which show the name, QTH
// and locator typed. Apart from the form, so that a key in those fields draws the side and
// leaves the form alone.
import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { effectiveValue, elsewhereNote, newEntryForm } from './operatingModel';
import { RecentContacts, StationPanel, type StationPanelProps, type useRecentRows } from './StationPanel';
import { useEntryValue, useStoreValue, type EntryStore, type ValueStore } from './entryStore';
import type { StationFacts } from './StationFill';
import type { HistoryContact } from '../types/operating';

const NO_ENTRY = newEntryForm('');

// The value as it was until the frame after it changed. A station named (or emptied) changes the
// entry (its values filled in, the worked-before note) and this side at once, and the web view,
// drawing those changes in one frame far apart, drew the whole box around them: the form and
// the side, some million pixels, for each call. In frames of their own each is drawn alone.
function useNextFrame<T>(value: T): T {
  const [later, setLater] = useState(value);
  useEffect(() => {
    if (later === value) return;
    // Nothing is drawn while the page is hidden, and it has no frames to wait for.
    if (document.hidden) {
      setLater(() => value);
      return;
    }
    const frame = requestAnimationFrame(() => setLater(() => value));
    return () => cancelAnimationFrame(frame);
  }, [value, later]);
  return later;
}

// The station panel and the recent contacts beside the entry, which show the name, QTH and
// locator typed: drawn again for a key in those fields, the form around them is not.
export function EntrySide({
  store,
  facts,
  panel,
  marks,
  recent,
  onAll,
  onOpen,
  onJournal,
}: {
  store: EntryStore;
  // The station the panel names, followed here: a station named draws the side, not the form.
  facts: ValueStore<StationFacts>;
  panel: Omit<StationPanelProps, 'context' | 'entry'>;
  marks: ReactNode;
  recent: ReturnType<typeof useRecentRows>;
  onAll: () => void;
  onOpen: (id: string) => void;
  onJournal: (ids?: string[], label?: string) => void;
}) {
  const named = useStoreValue(facts, (f) => f.shown);
  // Whether the call typed is the one the panel names.
  const typedShown = useStoreValue(facts, (f) => f.typedShown);
  // A slot picked counts only while the typed call's history holds it.
  const slots = useStoreValue(facts, (f) => f.history?.data?.slots);
  const shown = useNextFrame(named);
  // Without a call shown the panel shows nothing of the entry: typing in the QTH, locator or name
  // field then leaves it alone.
  const panelShows = shown.call !== '';
  const name = useEntryValue(store, (e) => (panelShows ? e.name : ''));
  const qth = useEntryValue(store, (e) => (panelShows ? e.qth : ''));
  const gridsquare = useEntryValue(store, (e) => (panelShows ? e.gridsquare : ''));
  const fields = useEntryValue(store, (e) => (panelShows ? e.fields : undefined));
  // The same object while what the panel shows stays: a key in the call field changes nothing
  // of it until the keys pause.
  const entryNow = useMemo(
    () => (panelShows ? { ...newEntryForm(''), name, qth, gridsquare, fields } : NO_ENTRY),
    [panelShows, name, qth, gridsquare, fields],
  );
  // While the typed call is not the one the panel names (a call being erased, or typed over),
  // the panel keeps the entry as it was: the values filled in for its call are taken out at the
  // first key, and drawn without them the panel grew by its list of values to fill in, moved
  // the rows below and had the web view draw the whole window, only to give way to the next
  // call (or to none) a moment later.
  // So does it for the frame in which the panel still names the station before.
  const panelEntryKept = useRef(entryNow);
  if (!panelShows || (typedShown && shown === named)) panelEntryKept.current = entryNow;
  const panelEntry = panelEntryKept.current;
  const shownQth = effectiveValue(shown.values, shown.call, panelEntry, 'QTH');
  const shownGrid = effectiveValue(shown.values, shown.call, panelEntry, 'GRIDSQUARE');
  const shownHistory = shown.history;
  // The notes of the station's contacts made elsewhere, as one text: a key in the QTH or locator
  // that changes none of them leaves the list of its contacts as it is.
  const contacts = shownHistory?.data?.contacts;
  const notes = JSON.stringify((contacts ?? []).map((c) => elsewhereNote(c, shownQth, shownGrid)));
  const elsewhere = useMemo(() => {
    const list = JSON.parse(notes) as string[];
    const noted = new Map((contacts ?? []).map((c, i) => [c, list[i] ?? '']));
    return (c: HistoryContact) => noted.get(c) ?? '';
  }, [notes, contacts]);
  const picked = panel.picked && slots?.some((s) => s.band === panel.picked?.band && s.group === panel.picked?.group) ? panel.picked : null;
  const stationHistory = useMemo(
    () =>
      shown.call.length >= 3
        ? { call: shown.call, history: shownHistory?.data, pending: !!shownHistory?.pending, slot: picked, onAll, elsewhere }
        : undefined,
    [shown.call, shownHistory, picked, onAll, elsewhere],
  );
  return (
    <>
      <StationPanel context={shown} entry={panelEntry} {...panel} picked={picked} />
      {marks}
      <RecentContacts rows={recent.rows} news={recent.news} loaded={recent.loaded} station={stationHistory} onOpen={onOpen} onJournal={onJournal} />
    </>
  );
}
