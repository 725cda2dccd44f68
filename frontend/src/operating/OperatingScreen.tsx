// The operating screen: the work profiles, the radio bar that follows the stored context and
// the radio, and the entry form whose contacts go to the log one Enter at a time. The form is
// composed here of what lives beside it: the radio bar's state (radioBarState.ts), the entry's
// clock (useEntryClock.ts), the queue of saves (useSaveQueue.ts, ContactQueue.tsx), the
// station's fill (StationFill.tsx), the entry's fields (EntryFields.tsx) and its side with the
// station panel (EntrySide.tsx).
import { memo, useCallback, useEffect, useMemo, useState, useRef, type KeyboardEvent, type ReactNode } from 'react';
import { qsoCount, translate, useLanguage } from '../language';
import type { EntryValues } from '../log/ContactFields';
import { countedFields } from '../programs/programModel';
import { ActivationBar, MarksPanel, useProgramScores } from '../programs/marks';
import { currentContact } from '../kit/facts';
import { contactRates, entryDirty, newEntryForm, outsideBands, wsjtxNote, type Reference } from './operatingModel';
import { ImportWait } from './ContactQueue';
import { EntryCallFields, EntryDetails, EntryMarks, EntryNote, StationNote, SteadyEntryReferences, SteadyExchange, SteadyHeldContacts, SteadyLabel } from './EntryFields';
import { EntrySide } from './EntrySide';
import { PresetsBar, type PresetsControl } from './PresetsBar';
import { RadioBar } from './RadioBar';
import { useRadioBarState } from './radioBarState';
import { StationFollower, useStationFill } from './StationFill';
import { useRecentRows } from './StationPanel';
import { createEntryStore, createValueStore, useEntryValue, useStoreValue, type EntryStore, type ValueStore } from './entryStore';
import { useEntryClock } from './useEntryClock';
import { useContainedHeight } from './useContainedHeight';
import { useEntryFocus } from './useEntryFocus';
import { useSaveQueue } from './useSaveQueue';
import { useSteady } from './useSteady';
import { useVocabulary } from '../kit/vocabulary';
import type { Runner } from '../api';
import type { Json } from '../types/json';
import type { HistorySlot, Operating, Preset } from '../types/operating';
import type { MarksAnswer, ProgramEntry } from '../types/programs';
import type { Snapshot } from '../types/snapshot';
import './operating.css';

export { SAVE_PAUSE_MS } from './radioBarState';

export interface OperatingScreenProps {
  visible: boolean;
  operating: Operating;
  presets: Preset[];
  activity: Snapshot['active_activity'];
  lookup: Snapshot['lookup'];
  programs: Json[];
  rig: Snapshot['rig'];
  listener: boolean;
  // What the WSJT-X status has to tell: its error and the contacts waiting to be stored.
  wsjtxError?: string | null;
  wsjtxWaiting?: number;
  busy: boolean;
  run: Runner;
  // Beside the frame's gate, for the save that follows typing in the radio bar.
  quiet: Runner;
  heading: ReactNode;
  // A note of the frame for this screen (an import cut short), beside the work profiles.
  notice?: ReactNode;
  version: number;
  children?: ReactNode;
  onDirty: (dirty: boolean) => void;
  onLogged: (call: string) => void;
  onOpen: (id: string, call: string, search: string) => void;
  onShow: (ids: string[], label: string, call: string) => void;
  onJournal: () => void;
  onProgram: (program: string) => void;
}

const str = (value: unknown) => (typeof value === 'string' ? value : '');
// The panel follows the programs' answer itself.
const SteadyMarksPanel = memo(function FollowedMarksPanel({
  answers,
  ...props
}: Omit<Parameters<typeof MarksPanel>[0], 'answer'> & { answers: ValueStore<MarksAnswer> }) {
  return <MarksPanel answer={useStoreValue(answers, (answer) => answer)} {...props} />;
});
// The bar and the profiles change with the radio and the stored context, never with a key typed
// in the entry: drawn again only when their own inputs change.
const SteadyRadioBar = memo(RadioBar);
const SteadyPresetsBar = memo(PresetsBar);
const NO_MARKS: MarksAnswer = { marks: [], programs: [] };

// The screen stays mounted under the log's screens, which the frame hands it as children while
// it is hidden: the form is memoised apart from them, with steady handlers and no heading while
// hidden, so that a change of the log's selection, which draws the frame again, draws nothing of
// the hidden form.
export function OperatingScreen({ children, ...props }: OperatingScreenProps) {
  const run = useSteady(props.run) as Runner;
  const quiet = useSteady(props.quiet) as Runner;
  const onDirty = useSteady(props.onDirty);
  const onLogged = useSteady(props.onLogged);
  const onOpen = useSteady(props.onOpen);
  const onShow = useSteady(props.onShow);
  const onJournal = useSteady(props.onJournal);
  const onProgram = useSteady(props.onProgram);
  return (
    <>
      <SteadyOperatingForm
        {...props}
        heading={props.visible ? props.heading : null}
        notice={props.visible ? props.notice : null}
        run={run}
        quiet={quiet}
        onDirty={onDirty}
        onLogged={onLogged}
        onOpen={onOpen}
        onShow={onShow}
        onJournal={onJournal}
        onProgram={onProgram}
      />
      {!props.visible && children}
    </>
  );
}

const SteadyOperatingForm = memo(OperatingForm);

// The clear button, enabled while the entry holds anything typed: it follows that itself, so a
// call's first key and its erasing draw the button and not the form around it.
function ClearButton({ store, mode, armed, onClick }: { store: EntryStore; mode: string; armed: boolean; onClick: () => void }) {
  const dirty = useEntryValue(store, (e) => entryDirty(e, mode));
  return (
    <button type="button" className="quiet clear-entry" disabled={!dirty} onClick={onClick}>
      <SteadyLabel shown={armed ? 1 : 0} texts={['Wyczyść', 'Wyczyścić? Kliknij jeszcze raz']} />
    </button>
  );
}

// Tells the frame whether the screen holds unsaved work: the entry typed in, or `besides` (the
// profile editor open, contacts still saving or held).
function UnsavedFollower({ store, mode, besides, onDirty }: { store: EntryStore; mode: string; besides: boolean; onDirty: (dirty: boolean) => void }) {
  const unsaved = useEntryValue(store, (e) => entryDirty(e, mode)) || besides;
  useEffect(() => onDirty(unsaved), [unsaved, onDirty]);
  return null;
}

function OperatingForm(props: Omit<OperatingScreenProps, 'children'>) {
  // Memoised, its texts follow the language also while nothing else it is given changes.
  useLanguage();
  const { operating, busy, visible, listener } = props;
  const programs = props.programs as unknown as ProgramEntry[];
  const vocabulary = useVocabulary();
  const stationReady = str(operating.station_callsign) !== '';
  const wsjtxLine = wsjtxNote(props.wsjtxError, props.wsjtxWaiting);

  // The entry's values, each field following its own: the form itself follows only the start
  // time and whether anything was typed, and reads the rest when it needs it.
  const [store] = useState(() => createEntryStore(newEntryForm(str(operating.mode))));
  const setEntry = store.set;
  const [fieldValues] = useState<EntryValues>(() => ({
    read: (field) => (field === 'with' ? (store.get().fields?.APP_VANTREL_SWL_WITH ?? '') : store.get()[field]),
    subscribe: store.subscribe,
  }));

  const [error, setError] = useState('');
  const { bar, setBar, barRef, contextRef, adopt, saveRadioBar, saveBarNow, rigs, antennas, bands, typeFrequency, chooseBand, chooseMode } =
    useRadioBarState({ operating, store, busy, stationReady, vocabulary, run: props.run, quiet: props.quiet, setError });

  const [feedback, setFeedback] = useState('');
  const [details, setDetails] = useState(false);
  const [armed, setArmed] = useState(false);
  const [editorOpen, setEditorOpen] = useState(false);
  const [picked, setPicked] = useState<HistorySlot | null>(null);
  // Set only when not so already: a key typed draws nothing but its own field.
  const calm = () => {
    if (feedback !== '') setFeedback('');
    if (armed) setArmed(false);
  };
  const { edited, filled, forgetFilled, facts, typed, takeValue } = useStationFill(store, calm);
  const callRef = useRef<HTMLInputElement>(null);
  const formRef = useRef<HTMLFormElement>(null);
  const screenRef = useRef<HTMLElement>(null);
  const presetsControl = useRef<PresetsControl>({
    discardShown: () => false,
    hideDiscard: () => {},
    switchShown: () => false,
    hideSwitch: () => {},
    cancelEditor: () => {},
  });
  const focus = useEntryFocus({ formRef, screenRef, callRef });
  const { takeFocus, focusLater, focusCall } = focus;

  const contacts = useSaveQueue({
    frame: props,
    store,
    barRef,
    contextRef,
    saveRadioBar,
    adopt,
    formRef,
    forgetFilled,
    setError,
    setFeedback,
    handedOver: () => {
      presetsControl.current.hideDiscard();
      setArmed(false);
      setClock({ open: false, date: '', time: '' });
      callRef.current?.focus();
    },
    focusCall,
  });
  const { saving, held, submit, onFormKeyDown, onSavePress, restoreHeld, heldOverTyping } = contacts;
  // This screen's own logging keeps the form and the bar open: the frame is busy with it, but
  // what is typed meanwhile belongs to the next contact.
  const locked = busy && saving === 0;
  const ready = stationReady && bar.band.trim() !== '' && bar.mode.trim() !== '';
  const fieldsOff = locked || !ready;
  useEffect(takeFocus, [fieldsOff, locked, stationReady, takeFocus]);
  // The hint below the fieldset comes and goes with `ready`.
  useContainedHeight(formRef, ready);
  // Read when asked, not followed: the parts that show it follow it themselves (the clear button,
  // the frame's note of unsaved work), so the first key of a call and its erasing draw those
  // alone and leave the screen as it was.
  const isDirty = useSteady(() => entryDirty(store.get(), bar.mode));
  const outside = outsideBands(bar.frequency, vocabulary.bands);
  const contest = str(operating.contest_id);
  const references = (Array.isArray(operating.references) ? operating.references : []) as unknown as Reference[];
  const activation = references.length > 0;

  const unsavedBesides = editorOpen || saving > 0 || held.length > 0;

  const callChanged = useSteady(() => {
    // Only when a slot is picked: set again to the same null, it still drew the whole screen a
    // second time for every key in the call field.
    if (picked !== null) setPicked(null);
  });

  const setField = (key: string, value: string) => {
    calm();
    setEntry((e) => ({ ...e, [key]: value }));
  };
  const setFields = (fields: Record<string, string>) => {
    const before = store.get().fields ?? {};
    for (const name of new Set([...Object.keys(before), ...Object.keys(fields)])) if (before[name] !== fields[name]) edited.current.add(name);
    if (armed) setArmed(false);
    setEntry((e) => ({ ...e, fields }));
  };

  const resetEntry = () => {
    setEntry(newEntryForm(bar.mode));
    presetsControl.current.hideDiscard();
    setArmed(false);
    setClock({ open: false, date: '', time: '' });
    setError('');
    setFeedback('');
    focusCall();
  };

  useEffect(() => {
    if (!armed) return;
    const timer = setTimeout(() => setArmed(false), 4000);
    return () => clearTimeout(timer);
  }, [armed]);

  const { clock, setClock, closeClock, clockProps } = useEntryClock(store, setFeedback);
  const onBarPointer = useSteady(focus.onBarPointer);
  const onBarKey = useSteady(focus.onBarKey);
  const onBarBlur = useSteady(focus.onBarBlur);
  const onBarChange = useSteady(focus.onBarChange);

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key !== 'Escape') return;
    const control = presetsControl.current;
    if (control.discardShown()) control.hideDiscard();
    else if (control.switchShown()) control.hideSwitch();
    else if (clock.open) closeClock(false);
    else if (editorOpen) control.cancelEditor();
    else if (!locked && formRef.current?.contains(event.target as Node)) {
      if (armed) setArmed(false);
      else if (isDirty()) setArmed(true);
      else resetEntry();
    } else return;
    event.preventDefault();
    event.stopPropagation();
  };

  // Focus comes back to the last entry field when the screen is shown again.
  useEffect(() => {
    if (!visible) return;
    focusLater(() => (screenRef.current?.contains(document.activeElement) ? null : focus.lastEntryField()));
  }, [visible]); // eslint-disable-line react-hooks/exhaustive-deps

  // The programs' answer for the contact typed, which changes with most calls named and emptied:
  // followed by the parts that show it, so that it draws them and not the whole form. The form
  // itself reads only what an activation shows.
  const [marks] = useState(() => createValueStore<MarksAnswer>(NO_MARKS));
  const activationMarks = useStoreValue(marks, (answer) => (activation ? answer.activation : undefined));
  const inActivation = useStoreValue(marks, (answer) => (activation ? (answer.in_activation ?? 0) : undefined));
  const scores = useProgramScores(visible, props.version);
  const recent = useRecentRows(visible, props.version);
  const rates = useMemo(() => {
    const starts = recent.rows.map((r) => currentContact(r)?.start_utc ?? '').filter(Boolean);
    return contactRates(starts, recent.rows.length, new Date());
  }, [recent.rows]);
  const ownCall = str(operating.station_callsign);
  const counted = useMemo(() => countedFields(programs, ownCall), [programs, ownCall]);
  const setReferences = useSteady((refs: Reference[]) => setEntry((e) => ({ ...e, remote_references: refs })));
  const setCounted = useSteady((adif: string, value: string) => {
    const fields = { ...(store.get().fields ?? {}) };
    if (value === '') delete fields[adif];
    else fields[adif] = value;
    setFields(fields);
  });
  const typeExchange = useSteady((text: string) => setField('exchange_received', text));
  const exchangeLabel =
    programs.find((p) => p.active && p.signed && String(p.rules?.logging?.contest_id ?? '') === contest)?.rules?.logging?.exchange_label;
  const activationCount = activationMarks?.[0]?.count;
  const myGrid = str(operating.my_gridsquare);
  const serial = Number(operating.serial ?? 0);
  const marksContest = useMemo(
    () => (contest ? { serial, rate10: rates.rate10, rate60: Number.parseInt(rates.rate60, 10) } : null),
    [contest, serial, rates.rate10, rates.rate60],
  );
  const showAll = useCallback(() => setPicked(null), []);
  const openRecent = useSteady((id: string) => {
    const call = store.get().call.trim().toUpperCase();
    props.onOpen(id, call, call);
  });
  const openJournal = useSteady((ids?: string[], label?: string) => (ids ? props.onShow(ids, label ?? '', typed.current.call) : props.onJournal()));
  const openProgram = useSteady((program: string) => props.onProgram(program));

  // Where they stay while the screen is hidden: what they know of the call comes back with it.
  const followers = (
    <>
      <StationFollower
        store={store}
        refresh={feedback}
        lookup={props.lookup}
        visible={visible}
        band={bar.band.trim()}
        mode={bar.mode.trim()}
        contest={contest}
        filled={filled}
        edited={edited}
        typed={typed}
        onCall={callChanged}
        onFacts={facts.set}
      >
        {(lookingUp) => (
          <EntryMarks store={store} visible={visible} references={references} band={bar.band} mode={bar.mode} waiting={lookingUp} onAnswer={marks.set} />
        )}
      </StationFollower>
    </>
  );
  if (!visible)
    return (
      <>
        {followers}
        {null}
      </>
    );

  const disabledBar = locked || !stationReady;
  const hint = !stationReady
    ? translate('Dodaj profil pracy, żeby zacząć logować.')
    : outside
      ? translate('{0} MHz nie leży w żadnym paśmie — popraw częstotliwość albo wybierz pasmo.', { 0: bar.frequency.trim() })
      : !bar.band.trim() && !bar.mode.trim()
        ? translate('Uzupełnij podświetlone pola: pasmo i emisja.')
        : !bar.band.trim()
          ? translate('Uzupełnij podświetlone pole: pasmo.')
          : translate('Uzupełnij podświetlone pole: emisja.');
  const modes = vocabulary.modes;

  return (
    <>
      {followers}
      <UnsavedFollower store={store} mode={bar.mode} besides={unsavedBesides} onDirty={props.onDirty} />
      <section
        ref={screenRef}
        className="operating-screen"
        data-screen="OperatingScreen"
        aria-label={translate('Dodawanie łączności')}
        onKeyDown={onKeyDown}
        onFocusCapture={focus.onFocusCapture}
        onBlurCapture={focus.onBlurCapture}
        onMouseDownCapture={focus.onPressCapture}
        onKeyDownCapture={focus.onKeyCapture}
      >
        <div className="station-row">
          {props.heading}
          {contest ? (
            <span className="chip">{translate('Zawody')}</span>
          ) : activation ? (
            <>
              <span className="chip">{translate('Aktywacja')}</span>
              {activationCount !== undefined && <span>{translate('{0} dziś', { 0: qsoCount(activationCount) })}</span>}
            </>
          ) : null}
          <SteadyPresetsBar
            presets={props.presets}
            activity={props.activity}
            operating={operating}
            programs={programs}
            listener={listener}
            busy={busy}
            run={props.run}
            entryDirty={isDirty}
            setError={setError}
            saveRadioBar={saveBarNow}
            focusCall={focusCall}
            editorOpen={editorOpen}
            setEditorOpen={setEditorOpen}
            control={presetsControl}
          />
          {props.notice}
          {error && (
            <p role="alert" className="error">
              {error}
            </p>
          )}
          {wsjtxLine && (
            <p role="status" className="error wsjtx-note">
              {wsjtxLine}
            </p>
          )}
        </div>

        <SteadyRadioBar
          bar={bar}
          setBar={setBar}
          clock={clockProps}
          visible={visible}
          disabled={disabledBar}
          stationReady={stationReady}
          outside={outside}
          bands={bands}
          modes={modes}
          rigs={rigs}
          antennas={antennas}
          rig={props.rig}
          contest={contest}
          serial={String(operating.serial ?? 0)}
          chooseBand={chooseBand}
          typeFrequency={typeFrequency}
          chooseMode={chooseMode}
          onPointerDown={onBarPointer}
          onKeyDown={onBarKey}
          onBlur={onBarBlur}
          onChange={onBarChange}
        />

        {activation && <ActivationBar references={references} activation={activationMarks ?? []} />}

        <div className="work-grid">
          <form
            ref={formRef}
            className="panel entry-form"
            onSubmit={(e) => void submit(e)}
            onKeyDownCapture={onFormKeyDown}
            onInput={() => {
            if (armed) setArmed(false);
          }}
          >
            <h3>
              <span className="frame-number">1</span> {translate('Wpis')}
              {/* In the heading's line: coming and going with the call's history, it moves nothing. */}
              <StationNote facts={facts} band={bar.band.trim()} />
            </h3>
            <fieldset disabled={fieldsOff}>
              <EntryCallFields
                facts={facts}
                band={bar.band.trim()}
                values={fieldValues}
                callRef={callRef}
                onChange={(key, value) => {
                  if (key === 'qth') takeValue('QTH', value);
                  else if (key === 'gridsquare') takeValue('GRIDSQUARE', value);
                  else if (key === 'name') takeValue('NAME', value);
                  else setField(key, value);
                }}
                callLabel={listener ? translate('Słyszana stacja') : activation ? translate('Znak łowcy') : undefined}
                heard={listener ? { onWith: (text) => setFields({ ...(store.get().fields ?? {}), APP_VANTREL_SWL_WITH: text }) } : undefined}
                sent={
                  contest && !listener ? (
                    <span
                      className="sent-facts"
                      title={translate('Nadajesz: kolejny numer i swój lokator — według regulaminu zawodów.')}
                    >
                      {translate('nr {0}', { 0: String(operating.serial ?? 0) })} {myGrid}
                    </span>
                  ) : undefined
                }
                exchange={
                  contest ? (
                    <SteadyExchange
                      label={exchangeLabel ? String(exchangeLabel) : translate('Odebrana wymiana')}
                      store={store}
                      onChange={typeExchange}
                    />
                  ) : undefined
                }
              />
              {details && (
                <EntryDetails
                  store={store}
                  facts={facts}
                  hidden={counted.map((c) => c.adif)}
                  myGrid={myGrid}
                  onFields={(fields) => setFields(fields)}
                />
              )}
              <div className="entry-context">
                <SteadyEntryReferences
                  programs={programs}
                  store={store}
                  marks={marks}
                  stationCallsign={str(operating.station_callsign)}
                  counted={counted}
                  onReferences={setReferences}
                  onCounted={setCounted}
                />
                {contest && <EntryNote store={store} onChange={(text) => setField('comment', text)} />}
              </div>
              <div className="entry-bottom">
                <button
                  type="button"
                  className="quiet"
                  aria-label={details ? translate('Mniej pól') : translate('Więcej pól')}
                  onClick={() => setDetails((d) => !d)}
                >
                  <SteadyLabel shown={details ? 1 : 0} texts={['Więcej', 'Mniej']} />
                </button>
                <ClearButton store={store} mode={bar.mode} armed={armed} onClick={() => (armed ? resetEntry() : setArmed(true))} />
                <button type="submit" className="primary" onClick={onSavePress}>
                  <SteadyLabel shown={saving > 0 ? 1 : 0} texts={['Zapisz QSO', 'Zapisywanie…']} /> <kbd>↵</kbd>
                </button>
                <ImportWait shown={contacts.behindImport} />
                {feedback && (
                  <span role="status" className="saved">
                    ✓ {translate('Zapisano')} {feedback}
                  </span>
                )}
              </div>
              {/* Below the buttons: a contact coming back refused moves none of them. */}
              <SteadyHeldContacts held={held} typed={heldOverTyping} onRestore={restoreHeld} />
            </fieldset>
            {!ready && <p className="hint needed-hint">↑ {hint}</p>}
          </form>

          <EntrySide
            store={store}
            facts={facts}
            panel={{
              onUse: takeValue,
              disabled: locked,
              currentBand: bar.band.trim(),
              contest: contest || undefined,
              inActivation,
              myGrid,
              picked,
              onPick: setPicked,
            }}
            marks={<SteadyMarksPanel answers={marks} activation={activation} contest={marksContest} scores={scores} onProgram={openProgram} />}
            recent={recent}
            onAll={showAll}
            onOpen={openRecent}
            onJournal={openJournal}
          />
        </div>
      </section>
    </>
  );
}
