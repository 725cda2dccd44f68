// The operating screen: the work profiles, the radio bar that follows the stored context and
// the radio, and the entry form whose contacts go to the log one Enter at a time.
import {
  memo,
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type FormEvent,
  type KeyboardEvent,
  type MouseEvent,
  type ReactNode,
  type RefObject,
} from 'react';
import { errorText } from '../bridge';
import { qsoCount, translate, useLanguage } from '../language';
import { CountryZoneFields, EntryContactFields, NoteField, PropagationFields, type EntryValues } from '../log/ContactFields';
import { bandForHz, isInBand, parseMegahertz } from '../kit/locator';
import { CountedFieldInputs } from '../programs/CountedFieldInputs';
import { countedFields, type CountedGroup } from '../programs/programModel';
import { ReferenceCodesEditor } from '../programs/ReferenceCodesEditor';
import { ActivationBar, MarksPanel, useReferenceMarks } from '../programs/marks';
import { currentContact } from '../kit/facts';
import {
  ECHOES_KEPT,
  FREQUENCY_MESSAGE,
  LOCATION_FIELDS,
  PREFIX_SOURCE,
  antennaChoices,
  carryPropagationFields,
  contactRates,
  duplicateNote,
  effectiveValue,
  elsewhereNote,
  entityName,
  entryDirty,
  entryValue,
  eventTime,
  followMode,
  newEntryForm,
  nowUtcText,
  outsideBands,
  radioBarContext,
  radioBarDirty,
  radioBarFrom,
  radioFingerprint,
  readClockInput,
  rigChoices,
  takeEcho,
  withEntryValue,
  wsjtxNote,
  type Echo,
  type RadioBarState,
  type Reference,
} from './operatingModel';
import { HeldContacts, ImportWait, useContactQueue } from './ContactQueue';
import { PresetsBar, type PresetsControl } from './PresetsBar';
import { RadioBar } from './RadioBar';
import {
  BearingField,
  RecentContacts,
  StationPanel,
  useRecentRows,
  useStationContext,
  type StationContext,
  type StationPanelProps,
} from './StationPanel';
import { createEntryStore, useEntryValue, type EntryStore } from './entryStore';
import { useEntryFocus } from './useEntryFocus';
import { useVocabulary } from '../kit/vocabulary';
import type { Runner } from '../api';
import type { Json } from '../types/json';
import type { HistoryContact, HistorySlot, Operating, Preset } from '../types/operating';
import type { MarksAnswer, ProgramEntry } from '../types/programs';
import type { Snapshot } from '../types/snapshot';
import './operating.css';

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
  version: number;
  children?: ReactNode;
  onDirty: (dirty: boolean) => void;
  onLogged: (call: string) => void;
  onOpen: (id: string, call: string, search: string) => void;
  onShow: (ids: string[], label: string, call: string) => void;
  onJournal: () => void;
  onProgram: (program: string) => void;
}

export const SAVE_PAUSE_MS = 400;
const str = (value: unknown) => (typeof value === 'string' ? value : '');

// A handler that stays the same function and calls what the latest render gave: the panels
// beside the entry are memoised, and a handler made anew for each key would draw them again.
function useSteady<A extends unknown[], R>(handler: (...args: A) => R): (...args: A) => R {
  const latest = useRef(handler);
  latest.current = handler;
  return useCallback((...args: A) => latest.current(...args), []);
}
const SteadyMarksPanel = memo(MarksPanel);
const NO_ENTRY = newEntryForm('');
// The bar and the profiles change with the radio and the stored context, never with a key typed
// in the entry: drawn again only when their own inputs change.
const SteadyRadioBar = memo(RadioBar);
const SteadyPresetsBar = memo(PresetsBar);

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

function OperatingForm(props: Omit<OperatingScreenProps, 'children'>) {
  // Memoised, its texts follow the language also while nothing else it is given changes.
  useLanguage();
  const { operating, busy, visible, listener } = props;
  const programs = props.programs as unknown as ProgramEntry[];
  const vocabulary = useVocabulary();
  const stationReady = str(operating.station_callsign) !== '';
  const wsjtxLine = wsjtxNote(props.wsjtxError, props.wsjtxWaiting);

  // Radio bar: derived from the context again whenever the context's radio part changes.
  const [bar, setBar] = useState<RadioBarState>(() => radioBarFrom(operating));
  const fingerprint = radioFingerprint(operating);
  const seen = useRef(fingerprint);
  const barRef = useRef(bar);
  barRef.current = bar;
  // The entry's values, each field following its own: the form itself follows only the start
  // time and whether anything was typed, and reads the rest when it needs it.
  const [store] = useState(() => createEntryStore(newEntryForm(str(operating.mode))));
  const setEntry = store.set;
  const [fieldValues] = useState<EntryValues>(() => ({
    read: (field) => (field === 'with' ? (store.get().fields?.APP_VANTREL_SWL_WITH ?? '') : store.get()[field]),
    subscribe: store.subscribe,
  }));

  const changeMode = (before: string, after: string) => {
    if (before !== after) setEntry((e) => followMode(e, before, after));
  };

  // The stored context as last known: the snapshot's, or the answer to this screen's own request
  // when that came later, so that a contact logged right after another never sends a context
  // with the serial from before it.
  const contextRef = useRef(operating);
  const propContext = useRef(operating);
  if (propContext.current !== operating) {
    propContext.current = operating;
    contextRef.current = operating;
  }
  const adopt = (reply: Snapshot | null) => {
    const stored = reply?.operating;
    if (stored && typeof stored === 'object') contextRef.current = stored;
  };

  // Contexts sent and not yet back: one coming back does not undo what was typed while it
  // travelled, however many saves overlapped.
  const echoes = useRef<Echo[]>([]);
  useEffect(() => {
    if (seen.current === fingerprint) return;
    seen.current = fingerprint;
    const { echo, rest } = takeEcho(echoes.current, fingerprint);
    echoes.current = rest;
    if (echo && JSON.stringify(barRef.current) !== echo.bar) return;
    const next = radioBarFrom(operating);
    const kept = barRef.current.frequency;
    if (kept.trim() !== '' && parseMegahertz(kept) === (operating.frequency_hz ?? null)) next.frequency = kept;
    changeMode(barRef.current.mode, next.mode);
    setBar(next);
  }, [fingerprint]); // eslint-disable-line react-hooks/exhaustive-deps

  const [error, setError] = useState('');
  const [feedback, setFeedback] = useState('');
  const [details, setDetails] = useState(false);
  const [clock, setClock] = useState<{ open: boolean; date: string; time: string }>({ open: false, date: '', time: '' });
  const [armed, setArmed] = useState(false);
  const [editorOpen, setEditorOpen] = useState(false);
  const [picked, setPicked] = useState<HistorySlot | null>(null);
  const edited = useRef(new Set<string>());
  const filled = useRef(new Map<string, string>());
  // A whole entry put in place: what was filled in for the call before belongs to that entry.
  const forgetFilled = () => {
    filled.current.clear();
    edited.current.clear();
  };
  const callRef = useRef<HTMLInputElement>(null);
  const formRef = useRef<HTMLFormElement>(null);
  const screenRef = useRef<HTMLElement>(null);
  const clockFace = useRef<HTMLButtonElement>(null);
  const clockDate = useRef<HTMLInputElement>(null);
  const presetsControl = useRef<PresetsControl>({
    discardShown: () => false,
    hideDiscard: () => {},
    switchShown: () => false,
    hideSwitch: () => {},
    cancelEditor: () => {},
  });
  const focus = useEntryFocus({ formRef, screenRef, callRef });
  const { takeFocus, focusLater, focusCall } = focus;

  const contacts = useContactQueue(props);
  const { saving, held, heldRef, handedOut } = contacts;
  // This screen's own logging keeps the form and the bar open: the frame is busy with it, but
  // what is typed meanwhile belongs to the next contact.
  const locked = busy && saving === 0;
  const ready = stationReady && bar.band.trim() !== '' && bar.mode.trim() !== '';
  const fieldsOff = locked || !ready;
  useEffect(takeFocus, [fieldsOff, locked, stationReady, takeFocus]);
  const dirty = useEntryValue(store, (e) => entryDirty(e, bar.mode));
  const barDirty = radioBarDirty(bar, operating);
  const outside = outsideBands(bar.frequency, vocabulary.bands);
  const contest = str(operating.contest_id);
  const references = (Array.isArray(operating.references) ? operating.references : []) as unknown as Reference[];
  const activation = references.length > 0;

  const unsaved = dirty || editorOpen || saving > 0 || held.length > 0;
  useEffect(() => props.onDirty(unsaved), [unsaved]); // eslint-disable-line react-hooks/exhaustive-deps

  // Stores `current` (the bar on screen unless a queued contact brings its own) when it differs
  // from the stored context.
  const saveRadioBar = useCallback(async (runner: Runner, current: RadioBarState = barRef.current) => {
    const stored = contextRef.current;
    if (!radioBarDirty(current, stored)) return;
    const context = radioBarContext(current, stored);
    if (!context) throw new Error(translate(FREQUENCY_MESSAGE));
    echoes.current = [...echoes.current, { print: radioFingerprint(context), bar: JSON.stringify(current) }].slice(-ECHOES_KEPT);
    adopt(await runner({ command: 'set_operating', operating: context }));
  }, []);

  // The quiet save 400 ms after the last change of the bar.
  const barKey = JSON.stringify(bar);
  useEffect(() => {
    if (!barDirty || busy || !stationReady) return;
    const timer = setTimeout(() => {
      setError('');
      saveRadioBar(props.quiet).catch((failure) => setError(errorText(failure)));
    }, SAVE_PAUSE_MS);
    return () => clearTimeout(timer);
  }, [barKey, barDirty, busy, stationReady]); // eslint-disable-line react-hooks/exhaustive-deps

  const rigs = useMemo(() => rigChoices(operating), [operating]);
  const antennas = useMemo(() => antennaChoices(operating), [operating]);
  const bands = useMemo(() => vocabulary.bands.map((b) => b.name), [vocabulary.bands]);

  const typeFrequency = useSteady((text: string) => {
    const hz = parseMegahertz(text);
    setBar((b) => ({ ...b, frequency: text, band: hz === null ? b.band : bandForHz(hz, vocabulary.bands) }));
  });
  const chooseBand = useSteady((band: string) => {
    setBar((b) => {
      const hz = parseMegahertz(b.frequency);
      return { ...b, band, frequency: hz !== null && isInBand(hz, band, vocabulary.bands) ? b.frequency : '' };
    });
  });
  const chooseMode = useSteady((mode: string) => {
    changeMode(bar.mode, mode);
    setBar((b) => ({ ...b, mode }));
  });

  // The station of the call typed, followed apart from the form (see StationFollower): the form
  // is drawn again only when what it shows of the station changes, not for every key in the call.
  const [facts, setFacts] = useState<StationFacts>(NO_FACTS);
  const typed = useRef<StationContext>(NO_FACTS.shown);
  const historyHere = facts.history;
  const callChanged = useSteady(() => {
    // Only when a slot is picked: set again to the same null, it still drew the whole screen a
    // second time for every key in the call field.
    if (picked !== null) setPicked(null);
  });

  // Set only when not so already: a key typed draws nothing but its own field.
  const calm = () => {
    if (feedback !== '') setFeedback('');
    if (armed) setArmed(false);
  };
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

  const drainSteps = {
    saveBar: saveRadioBar,
    adopt,
    logged: setFeedback,
  };

  // The moment the operator pressed Enter (or the save button), read from the key's own event:
  // on a loaded machine the page may handle the key many seconds after it was struck, and the
  // contact was made when it was struck.
  const pressedAt = useRef<number | null>(null);
  const onFormKeyDown = (event: KeyboardEvent<HTMLFormElement>) => {
    if (event.key !== 'Enter' || event.nativeEvent.isComposing) {
      pressedAt.current = null;
      return;
    }
    pressedAt.current = eventTime(event.nativeEvent);
    // In the note, Enter saves as everywhere else in the entry; Shift+Enter starts a new line.
    const target = event.target as HTMLElement;
    if (target instanceof HTMLTextAreaElement && !event.shiftKey && !event.ctrlKey && !event.altKey && !event.metaKey) {
      event.preventDefault();
      formRef.current?.requestSubmit();
    }
  };
  // A press with the pointer; the click that Enter itself fires at the save button (no pointer,
  // detail 0) keeps the key's moment.
  const onSavePress = (event: MouseEvent) => {
    if (event.detail > 0) pressedAt.current = eventTime(event.nativeEvent);
  };

  // Enter: the contact is handed to the queue and the operator gets the fresh entry at once,
  // with the call field focused for the next station.
  const submit = (event: FormEvent) => {
    event.preventDefault();
    const pressed = pressedAt.current ?? Date.now();
    pressedAt.current = null;
    setError('');
    setFeedback('');
    const sent = store.get();
    const current = barRef.current;
    // A frequency that does not read stops here, with everything as typed.
    if (radioBarDirty(current, contextRef.current) && !radioBarContext(current, contextRef.current)) {
      setError(translate(FREQUENCY_MESSAGE));
      return;
    }
    // The contact keeps the moment of its Enter, however long it waits behind others, and also
    // when it comes back refused and is saved later.
    contacts.enqueue({ entry: sent.start_utc === null ? { ...sent, start_utc: nowUtcText(new Date(pressed)) } : sent, bar: current });
    const fresh = carryPropagationFields(newEntryForm(current.mode), sent);
    handedOut.current = JSON.stringify(fresh);
    forgetFilled();
    setEntry(fresh);
    presetsControl.current.hideDiscard();
    setArmed(false);
    setClock({ open: false, date: '', time: '' });
    callRef.current?.focus();
    void contacts.drain(drainSteps);
  };

  // Whether the entry holds typing of the operator's own (not the fresh one an Enter handed out).
  const typedHere = () => {
    const current = store.get();
    return entryDirty(current, barRef.current.mode) && JSON.stringify(current) !== handedOut.current;
  };
  // A waiting contact back into the entry; an entry holding typing of its own takes its place
  // among the waiting ones.
  const restore = (index: number) => {
    const current = store.get();
    const typed = typedHere();
    const waiting = heldRef.current;
    const rest = typed ? waiting.map((h, i) => (i === index ? { entry: current, error: '' } : h)) : waiting.filter((_, i) => i !== index);
    forgetFilled();
    setEntry(waiting[index].entry);
    handedOut.current = '';
    contacts.setWaiting(rest);
    setError('');
    setFeedback('');
    focusCall();
  };

  // Clock.
  const pressClock = useSteady(() => {
    if (clock.open) {
      setClock((c) => ({ ...c, open: false }));
      return;
    }
    const held = store.get().start_utc ?? nowUtcText();
    setEntry((e) => ({ ...e, start_utc: held }));
    setClock({ open: true, date: held.slice(0, 10), time: held.slice(11, 19) });
  });
  const editClock = useSteady((date: string, time: string) => {
    setClock({ open: true, date, time });
    setFeedback('');
    const read = readClockInput(date, time);
    if (read) setEntry((e) => ({ ...e, start_utc: read }));
  });
  // The editor opens on its date, chosen whole so that what is typed replaces it.
  useEffect(() => {
    if (!clock.open) return;
    clockDate.current?.focus();
    clockDate.current?.select();
  }, [clock.open]);
  const clockReads = readClockInput(clock.date, clock.time) !== null;
  const closeClock = useSteady((now: boolean) => {
    if (now) setEntry((e) => ({ ...e, start_utc: null }));
    setClock(now ? { open: false, date: '', time: '' } : (c) => ({ ...c, open: false }));
    clockFace.current?.focus();
  });
  const startUtc = useEntryValue(store, (e) => e.start_utc);
  const clockProps = useMemo(
    () => ({ startUtc, clock, faceRef: clockFace, dateRef: clockDate, onPress: pressClock, onEdit: editClock, onClose: closeClock, reads: clockReads }),
    [startUtc, clock, clockReads, pressClock, editClock, closeClock],
  );
  const onBarPointer = useSteady(focus.onBarPointer);
  const onBarKey = useSteady(focus.onBarKey);
  const onBarBlur = useSteady(focus.onBarBlur);
  const onBarChange = useSteady(focus.onBarChange);
  const saveBarNow = useSteady(() => saveRadioBar(props.run));

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key !== 'Escape') return;
    const control = presetsControl.current;
    if (control.discardShown()) control.hideDiscard();
    else if (control.switchShown()) control.hideSwitch();
    else if (clock.open) closeClock(false);
    else if (editorOpen) control.cancelEditor();
    else if (!locked && formRef.current?.contains(event.target as Node)) {
      if (armed) setArmed(false);
      else if (dirty) setArmed(true);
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

  const { lookingUp } = facts;
  const [marksAnswer, setMarks] = useState<MarksAnswer | null>(null);
  const marks = marksAnswer ?? NO_MARKS;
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
  const restoreHeld = useSteady((index: number) => restore(index));
  const heldOverTyping = useSteady(typedHere);
  const typeExchange = useSteady((text: string) => setField('exchange_received', text));
  const exchangeLabel =
    programs.find((p) => p.active && p.signed && String(p.rules?.logging?.contest_id ?? '') === contest)?.rules?.logging?.exchange_label;
  const note = historyHere?.data ? duplicateNote(historyHere.data, bar.band.trim()) : null;
  const activationCount = marks.activation?.[0]?.count;
  // The panel and the station's contacts follow the call once the keys pause.
  const { shown } = facts;
  const pickedSlot =
    picked && historyHere?.data?.slots?.some((s) => s.band === picked.band && s.group === picked.group) ? picked : null;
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
        onFacts={setFacts}
      />
      <EntryMarks store={store} visible={visible} references={references} band={bar.band} mode={bar.mode} waiting={lookingUp} onAnswer={setMarks} />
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
            entryDirty={dirty}
            setError={setError}
            saveRadioBar={saveBarNow}
            focusCall={focusCall}
            editorOpen={editorOpen}
            setEditorOpen={setEditorOpen}
            control={presetsControl}
          />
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

        {activation && <ActivationBar references={references} activation={marks.activation ?? []} />}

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
              {note && historyHere && (
                <span className={note.b4 ? 'duplicate-note b4' : 'duplicate-note'} title={note.title}>
                  {note.text}
                </span>
              )}
            </h3>
            <fieldset disabled={fieldsOff}>
              <EntryContactFields
                values={fieldValues}
                callRef={callRef}
                onChange={(key, value) => {
                  if (key === 'qth') takeValue('QTH', value);
                  else if (key === 'gridsquare') takeValue('GRIDSQUARE', value);
                  else if (key === 'name') takeValue('NAME', value);
                  else setField(key, value);
                }}
                callLabel={listener ? translate('Słyszana stacja') : activation ? translate('Znak łowcy') : undefined}
                callMark={note && historyHere ? { b4: note.b4, title: note.title } : undefined}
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
                  hidden={counted.map((c) => c.adif)}
                  myGrid={myGrid}
                  place={historyHere?.data?.place ?? null}
                  onFields={(fields) => setFields(fields)}
                />
              )}
              <div className="entry-context">
                <SteadyEntryReferences
                  programs={programs}
                  store={store}
                  marks={marks.marks}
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
                  <SteadyLabel shown={details ? 1 : 0} texts={[translate('Więcej'), translate('Mniej')]} />
                </button>
                <button type="button" className="quiet clear-entry" disabled={!dirty} onClick={() => (armed ? resetEntry() : setArmed(true))}>
                  <SteadyLabel shown={armed ? 1 : 0} texts={[translate('Wyczyść'), translate('Wyczyścić? Kliknij jeszcze raz')]} />
                </button>
                <button type="submit" className="primary" onClick={onSavePress}>
                  <SteadyLabel shown={saving > 0 ? 1 : 0} texts={[translate('Zapisz QSO'), translate('Zapisywanie…')]} /> <kbd>↵</kbd>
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
            shown={shown}
            typedShown={facts.typedShown}
            panel={{
              onUse: takeValue,
              disabled: locked,
              currentBand: bar.band.trim(),
              contest: contest || undefined,
              inActivation: activation ? (marks.in_activation ?? 0) : undefined,
              myGrid,
              picked: pickedSlot,
              onPick: setPicked,
            }}
            marks={<SteadyMarksPanel answer={marks} activation={activation} contest={marksContest} onProgram={openProgram} />}
            recent={recent}
            onAll={showAll}
            onOpen={openRecent}
            onJournal={openJournal}
          />
        </div>
        {error && !editorOpen && (
          <p role="alert" className="error">
            {error}
          </p>
        )}
      </section>
    </>
  );
}

// The entry's references and the counted fields of its programs: memoised with their inputs,
// which a key typed in another field leaves alone.
const SteadyEntryReferences = memo(function EntryReferences({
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
  marks: MarksAnswer['marks'];
  stationCallsign: string;
  counted: CountedGroup[];
  onReferences: (refs: Reference[]) => void;
  onCounted: (adif: string, value: string) => void;
}) {
  // Memoised, the editor's and the inputs' own texts follow the language as well.
  useLanguage();
  const references = useEntryValue(store, (e) => e.remote_references) ?? NO_REFERENCES;
  const fields = useEntryValue(store, (e) => e.fields) ?? NO_FIELDS;
  return (
    <ReferenceCodesEditor
      programs={programs}
      references={references}
      side="remote"
      marks={marks}
      stationCallsign={stationCallsign}
      onChange={onReferences}
    >
      <CountedFieldInputs fields={fields} groups={counted} onChange={onCounted} />
    </ReferenceCodesEditor>
  );
});
const SteadyHeldContacts = memo(function EntryHeld(props: Parameters<typeof HeldContacts>[0]) {
  useLanguage();
  return <HeldContacts {...props} />;
});
// The contest's received exchange, an entry field of its own.
const SteadyExchange = memo(function Exchange({ label, store, onChange }: { label: string; store: EntryStore; onChange: (text: string) => void }) {
  const value = useEntryValue(store, (e) => e.exchange_received);
  return (
    <label>
      <span>{label}</span>
      <input maxLength={128} value={value} onChange={(e) => onChange(e.target.value)} />
    </label>
  );
});
// The contest's note, following its own value.
function EntryNote({ store, onChange }: { store: EntryStore; onChange: (text: string) => void }) {
  return <NoteField value={useEntryValue(store, (e) => e.comment)} onChange={onChange} />;
}

// The entry's further fields and the bearing to the locator typed.
function EntryDetails({
  store,
  hidden,
  myGrid,
  place,
  onFields,
}: {
  store: EntryStore;
  hidden: string[];
  myGrid: string;
  place: { latitude: number; longitude: number } | null;
  onFields: (fields: Record<string, string>) => void;
}) {
  const fields = useEntryValue(store, (e) => e.fields) ?? NO_FIELDS;
  const grid = useEntryValue(store, (e) => e.gridsquare);
  return (
    <div className="entry-details">
      <CountryZoneFields fields={fields} hidden={hidden} onChange={onFields} />
      <BearingField myGrid={myGrid} grid={grid} country={place} />
      <PropagationFields fields={fields} onChange={onFields} />
    </div>
  );
}

// What the installed programs make of the contact being typed: its call, locator and zones are
// followed here, apart from the form, which is drawn again only when the answer changes.
function EntryMarks({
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

// What the form shows of the station: the same object while none of it changes.
interface StationFacts {
  // The station the panel names, once the keys pause.
  shown: StationContext;
  // The typed call's own history, once it has come.
  history: StationContext['history'];
  // The call is being looked up: the programs' marks wait for what its history fills in.
  lookingUp: boolean;
  // The call typed is the one the panel names.
  typedShown: boolean;
}
const NO_STATION: StationContext = { call: '', history: null, online: null, values: {} };
const NO_FACTS: StationFacts = { shown: NO_STATION, history: null, lookingUp: false, typedShown: true };

// The station of the call typed: asked for once the keys pause, its values filled into the empty
// fields and taken back when the call changes. Followed here, apart from the form, a key in the
// call draws this and the call field; the form only when `onFacts` gets something new.
function StationFollower({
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
  const typedShown = station.call === station.shown.call;
  const { shown } = station;
  useLayoutEffect(() => onFacts({ shown, history, lookingUp, typedShown }), [shown, history, lookingUp, typedShown, onFacts]);
  return null;
}

// The station panel and the recent contacts beside the entry, which show the name, QTH and
// locator typed: drawn again for a key in those fields, the form around them is not.
function EntrySide({
  store,
  shown,
  typedShown,
  panel,
  marks,
  recent,
  onAll,
  onOpen,
  onJournal,
}: {
  store: EntryStore;
  shown: StationContext;
  // Whether the call typed is the one the panel names.
  typedShown: boolean;
  panel: Omit<StationPanelProps, 'context' | 'entry'>;
  marks: ReactNode;
  recent: ReturnType<typeof useRecentRows>;
  onAll: () => void;
  onOpen: (id: string) => void;
  onJournal: (ids?: string[], label?: string) => void;
}) {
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
  const panelEntryKept = useRef(entryNow);
  if (!panelShows || typedShown) panelEntryKept.current = entryNow;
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
  const { picked } = panel;
  const stationHistory = useMemo(
    () =>
      shown.call.length >= 3
        ? { call: shown.call, history: shownHistory?.data, pending: !!shownHistory?.pending, slot: picked, onAll, elsewhere }
        : undefined,
    [shown.call, shownHistory, picked, onAll, elsewhere],
  );
  return (
    <>
      <StationPanel context={shown} entry={panelEntry} {...panel} />
      {marks}
      <RecentContacts rows={recent.rows} news={recent.news} loaded={recent.loaded} station={stationHistory} onOpen={onOpen} onJournal={onJournal} />
    </>
  );
}

const NO_REFERENCES: Reference[] = [];
const NO_FIELDS: Record<string, string> = {};
const NO_MARKS: MarksAnswer = { marks: [], programs: [] };

// A button's text as wide as the widest it may show: a label that changes (Clear and its
// "Click again", Save QSO and Saving…) never moves the buttons beside it under the pointer.
// The texts not shown keep their room but are neither seen nor read out.
function SteadyLabel({ shown, texts }: { shown: number; texts: string[] }) {
  return (
    <span className="steady-label">
      {texts.map((text, i) => (
        <span key={i} className={i === shown ? undefined : 'steady-off'} aria-hidden={i === shown ? undefined : true}>
          {text}
        </span>
      ))}
    </span>
  );
}
