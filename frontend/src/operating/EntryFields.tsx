// The entry's own fields beside the call and the reports: the references and counted fields of
// the programs, the contest's exchange and note, the further fields, the contacts held back and
// the steady button labels, and the follower of the programs' marks. Each reads from the entry
// store only the values it shows, so a key typed in one of them draws that one alone and leaves
// the form around it as it was.
import { memo, useLayoutEffect } from 'react';
import { DICTIONARY, translate, useLanguage } from '../language';
import { CountryZoneFields, EntryContactFields, NoteField, PropagationFields } from '../log/ContactFields';
import { CountedFieldInputs } from '../programs/CountedFieldInputs';
import type { CountedGroup } from '../programs/programModel';
import { ReferenceCodesEditor } from '../programs/ReferenceCodesEditor';
import { useReferenceMarks } from '../programs/marks';
import { HeldContacts } from './ContactQueue';
import { duplicateNote, type Reference } from './operatingModel';
import type { StationFacts } from './StationFill';
import { BearingField } from './StationPanel';
import { useEntryValue, useStoreValue, type EntryStore, type ValueStore } from './entryStore';
import type { MarksAnswer, ProgramEntry } from '../types/programs';

// The entry's references and the counted fields of its programs: memoised with their inputs,
// which a key typed in another field leaves alone.
export const SteadyEntryReferences = memo(function EntryReferences({
  programs,
  store,
  marks,
  stationCallsign,
  counted,
  onReferences,
  onCounted,
}: {
  programs: ProgramEntry[];
  store: EntryStore;
  // Followed here: the programs' answer for each call draws the references, not the form.
  marks: ValueStore<MarksAnswer>;
  stationCallsign: string;
  counted: CountedGroup[];
  onReferences: (refs: Reference[]) => void;
  onCounted: (adif: string, value: string) => void;
}) {
  // Memoised, the editor's and the inputs' own texts follow the language as well.
  useLanguage();
  const references = useEntryValue(store, (e) => e.remote_references) ?? NO_REFERENCES;
  const fields = useEntryValue(store, (e) => e.fields) ?? NO_FIELDS;
  const marked = useStoreValue(marks, (answer) => answer.marks);
  return (
    <ReferenceCodesEditor
      programs={programs}
      references={references}
      side="remote"
      marks={marked}
      stationCallsign={stationCallsign}
      onChange={onReferences}
    >
      <CountedFieldInputs fields={fields} groups={counted} onChange={onCounted} />
    </ReferenceCodesEditor>
  );
});
export const SteadyHeldContacts = memo(function EntryHeld(props: Parameters<typeof HeldContacts>[0]) {
  useLanguage();
  return <HeldContacts {...props} />;
});
// The contest's received exchange, an entry field of its own.
export const SteadyExchange = memo(function Exchange({ label, store, onChange }: { label: string; store: EntryStore; onChange: (text: string) => void }) {
  const value = useEntryValue(store, (e) => e.exchange_received);
  return (
    <label>
      <span>{label}</span>
      <input maxLength={128} value={value} onChange={(e) => onChange(e.target.value)} />
    </label>
  );
});
// The contest's note, following its own value.
export function EntryNote({ store, onChange }: { store: EntryStore; onChange: (text: string) => void }) {
  return <NoteField value={useEntryValue(store, (e) => e.comment)} onChange={onChange} />;
}

// The entry's further fields and the bearing to the locator typed.
export function EntryDetails({
  store,
  facts,
  hidden,
  myGrid,
  onFields,
}: {
  store: EntryStore;
  // The bearing falls back on the country of the typed call's history.
  facts: ValueStore<StationFacts>;
  hidden: string[];
  myGrid: string;
  onFields: (fields: Record<string, string>) => void;
}) {
  const fields = useEntryValue(store, (e) => e.fields) ?? NO_FIELDS;
  const grid = useEntryValue(store, (e) => e.gridsquare);
  const place = useStoreValue(facts, (f) => f.history?.data?.place ?? null);
  return (
    <div className="entry-details">
      <CountryZoneFields fields={fields} hidden={hidden} onChange={onFields} />
      <BearingField myGrid={myGrid} grid={grid} country={place} />
      <PropagationFields fields={fields} onChange={onFields} />
    </div>
  );
}

// The typed call's worked-before note ("×N", "B4 ×N") in the entry's heading, following the
// station itself: a station named draws the note, not the form around it. Its room stays in the
// heading's line with or without a note, so that one coming and going is laid out within it.
export function StationNote({ facts, band }: { facts: ValueStore<StationFacts>; band: string }) {
  useLanguage();
  const note = duplicateNote(useStoreValue(facts, (f) => f.history?.data), band);
  return (
    <span className="note-room">
      {note && (
        <span className={note.b4 ? 'duplicate-note b4' : 'duplicate-note'} title={note.title}>
          {note.text}
        </span>
      )}
    </span>
  );
}

// The entry's fields with the call's worked-before mark, which follows the station here: the
// form hands them only what it holds itself.
export function EntryCallFields({
  facts,
  band,
  ...props
}: Omit<Parameters<typeof EntryContactFields>[0], 'callMark'> & { facts: ValueStore<StationFacts>; band: string }) {
  useLanguage();
  const note = duplicateNote(useStoreValue(facts, (f) => f.history?.data), band);
  return <EntryContactFields {...props} callMark={note ? { b4: note.b4, title: note.title } : undefined} />;
}

// What the installed programs make of the contact being typed: its call, locator and zones are
// followed here, apart from the form, which is drawn again only when the answer changes.
export function EntryMarks({
  store,
  visible,
  references,
  band,
  mode,
  waiting,
  onAnswer,
}: {
  store: EntryStore;
  visible: boolean;
  references: Reference[];
  band: string;
  mode: string;
  waiting: boolean;
  onAnswer: (answer: MarksAnswer) => void;
}) {
  const draft = {
    call: useEntryValue(store, (e) => e.call),
    band,
    mode,
    gridsquare: useEntryValue(store, (e) => e.gridsquare),
    dxcc: useEntryValue(store, (e) => e.fields?.DXCC ?? ''),
    cqz: useEntryValue(store, (e) => e.fields?.CQZ ?? ''),
    state: useEntryValue(store, (e) => e.fields?.STATE ?? ''),
  };
  const remote = useEntryValue(store, (e) => e.remote_references) ?? NO_REFERENCES;
  const answer = useReferenceMarks(visible, remote, references, draft, waiting);
  useLayoutEffect(() => onAnswer(answer), [answer, onAnswer]);
  return null;
}

const NO_REFERENCES: Reference[] = [];
const NO_FIELDS: Record<string, string> = {};

// A button's text as wide as the widest it may show, in either language: a label that changes
// (Clear and its "Click again", Save QSO and Saving…) or a language chosen never moves the
// buttons beside it under the pointer. The texts are the Polish ones, put into words here; those
// not shown keep their room but are neither seen nor read out.
export function SteadyLabel({ shown, texts }: { shown: number; texts: string[] }) {
  useLanguage();
  const room = texts.flatMap((text) => [text, DICTIONARY[text] ?? text]);
  return (
    <span className="steady-label">
      {texts.map((text, i) => (
        <span key={i} className={i === shown ? undefined : 'steady-off'} aria-hidden={i === shown ? undefined : true}>
          {translate(text)}
        </span>
      ))}
      {/* The other language's words as room only: drawn by the style sheet, they are no text of the page. */}
      {room.map((text, i) => (
        <span key={`room-${i}`} className="steady-room" data-room={text} aria-hidden="true" />
      ))}
    </span>
  );
}
