// The contact fields the editor and the operating entry share: a labelled field, the
// propagation pair, the note, the country and zones, and the entry screen's new-contact fields.
import {
  memo,
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
  type InputHTMLAttributes,
  type ReactNode,
  type RefObject,
} from 'react';
import { CountryPicker } from '../country/CountryPicker';
import { translate, useLanguage } from '../language';
import { shapeTyped, upperTyped } from '../shared';
import { locatorCase } from '../kit/locator';
import { PROPAGATION_MODES, withFields } from './record';

export const CALL_PATTERN = '[A-Za-z0-9\\/]+';

export function LabelledField({
  label,
  changed = false,
  className = '',
  children,
}: {
  label: string;
  changed?: boolean;
  className?: string;
  children: ReactNode;
}) {
  const classes = [className, changed ? 'is-changed' : ''].filter(Boolean).join(' ');
  return (
    <label className={classes || undefined}>
      <span>{label}</span>
      {children}
    </label>
  );
}

export function PropagationFields({ fields, onChange }: { fields: Record<string, string>; onChange: (fields: Record<string, string>) => void }) {
  const mode = fields.PROP_MODE ?? '';
  const known = PROPAGATION_MODES.some(([code]) => code === mode);
  const choose = (value: string) =>
    onChange(withFields(fields, value === 'SAT' ? { PROP_MODE: 'SAT' } : { PROP_MODE: value, SAT_NAME: '', SAT_MODE: '' }));
  const blankless = (update: Record<string, string>) => onChange(withFields(fields, update));
  return (
    <>
      <LabelledField label={translate('Propagacja')}>
        <select value={mode} onChange={(event) => choose(event.target.value)}>
          <option value="">—</option>
          {mode && !known && <option value={mode}>{mode}</option>}
          {PROPAGATION_MODES.map(([code, label]) => (
            <option key={code} value={code}>
              {translate(label)}
            </option>
          ))}
        </select>
      </LabelledField>
      {mode === 'SAT' && (
        <>
          <LabelledField label={translate('Satelita')}>
            <input
              value={fields.SAT_NAME ?? ''}
              placeholder="QO-100"
              onChange={(event) => blankless({ SAT_NAME: upperTyped(event.target) })}
            />
          </LabelledField>
          <LabelledField label={translate('Tryb satelity')}>
            <input
              value={fields.SAT_MODE ?? ''}
              maxLength={8}
              placeholder="S/X"
              onChange={(event) => blankless({ SAT_MODE: upperTyped(event.target) })}
            />
          </LabelledField>
        </>
      )}
    </>
  );
}

export function NoteField({ value, onChange }: { value: string; onChange: (value: string) => void }) {
  return (
    <LabelledField label={translate('Notatka')}>
      <textarea value={value} maxLength={4096} placeholder={translate('Opcjonalnie')} onChange={(event) => onChange(event.target.value)} />
    </LabelledField>
  );
}

export function CountryZoneFields({
  fields,
  onChange,
  references = true,
  hidden = [],
}: {
  fields: Record<string, string>;
  onChange: (fields: Record<string, string>) => void;
  references?: boolean;
  hidden?: string[];
}) {
  const set = (update: Record<string, string>) => onChange(withFields(fields, update));
  const box = (name: string, label: string, max: number) =>
    !hidden.includes(name) && (
      <LabelledField key={name} label={translate(label)}>
        <input value={fields[name] ?? ''} maxLength={max} onChange={(event) => set({ [name]: upperTyped(event.target) })} />
      </LabelledField>
    );
  return (
    <>
      <CountryPicker country={fields.COUNTRY ?? ''} dxcc={fields.DXCC ?? ''} onChange={(country, dxcc) => set({ COUNTRY: country, DXCC: dxcc })} />
      {box('CQZ', 'Strefa CQ', 2)}
      {box('ITUZ', 'Strefa ITU', 2)}
      {references && box('IOTA', 'IOTA', 6)}
    </>
  );
}

export interface EntryContactValue {
  call: string;
  rst_sent: string;
  rst_rcvd: string;
  qth: string;
  gridsquare: string;
  name: string;
  comment: string;
}

// How an entry field reads what was typed; module-level, so a field's props stay the same.
const typedText = (input: HTMLInputElement) => input.value;
const typedLocator = (input: HTMLInputElement) => shapeTyped(input, locatorCase);
export type EntryKey = keyof EntryContactValue | 'with';

// Where the entry's fields read their values: each field follows its own, so that a key typed in
// one field draws that field alone and not the form around it. `read` gives the value as it is
// now ('with' is the heard station's partner).
export interface EntryValues {
  read(field: EntryKey): string;
  subscribe(listener: () => void): () => void;
}
const asTyped = (text: string) => text;

// One input of the entry. It follows its value itself, outside React's drawing: a key typed in
// it has put its text there already, and only a value set from elsewhere (filled in for a call,
// a fresh entry, a change the entry did not take) is written into it. Drawn by React for every
// key, a controlled input had its value attribute set anew as well; it is drawn again now only
// when its label, mark or texts change.
const EntryInput = memo(function EntryInput({
  field,
  values,
  shown = asTyped,
  onChange,
  read,
  label,
  className,
  inputRef,
  mark,
  refusal,
  ...input
}: {
  field: EntryKey;
  values: EntryValues;
  // How the value is shown in the field.
  shown?: (text: string) => string;
  onChange: (field: EntryKey, text: string) => void;
  read: (input: HTMLInputElement) => string;
  label: string;
  className?: string;
  inputRef?: RefObject<HTMLInputElement | null>;
  // The worked-before mark's title, when the call was worked before.
  mark?: string;
  // The field's own refusal texts, shown instead of the engine's (which speaks the system's
  // language, not the interface's): for a value the pattern refuses and for an empty field.
  refusal?: { mismatch: string; missing?: string };
} & Pick<InputHTMLAttributes<HTMLInputElement>, 'maxLength' | 'placeholder' | 'aria-label' | 'required' | 'pattern'>) {
  // The value it starts with; after that the field's own.
  const [initial] = useState(() => shown(values.read(field)));
  const own = useRef<HTMLInputElement | null>(null);
  // The entry's value the field last followed, and the refusal texts it was checked with.
  const followed = useRef<{ value: string; refusal: typeof refusal } | null>(null);
  // The entry's value where it differs from what the field shows, and the field's refusal for
  // it: before the frame is drawn, and again whenever the entry changes.
  const follow = useCallback(() => {
    const element = own.current;
    if (!element) return;
    const value = shown(values.read(field));
    if (element.value !== value) element.value = value;
    const last = followed.current;
    if (last && last.value === value && last.refusal === refusal) return;
    followed.current = { value, refusal };
    if (!refusal) return;
    element.setCustomValidity('');
    // An empty field's own text, whether or not the field is on: a field turned off (the entry
    // waiting for its station) is not missing anything to the engine, and would keep the
    // engine's text once it is turned on, as its value has not changed.
    if (element.validity.patternMismatch) element.setCustomValidity(refusal.mismatch);
    else if (element.required && element.value === '' && refusal.missing) element.setCustomValidity(refusal.missing);
  }, [values, field, shown, refusal]);
  useLayoutEffect(() => {
    follow();
    return values.subscribe(follow);
  }, [values, follow]);
  // The same handler for every render, calling the latest given.
  const latest = useRef({ onChange, read });
  latest.current = { onChange, read };
  const typed = useCallback(
    (event: Event) => {
      const input = event.target as HTMLInputElement;
      // React's own follower of the value told it is seen: React then takes the key for no
      // change of its own and leaves the input alone after it (see below).
      (input as { _valueTracker?: { setValue(value: string): void } })._valueTracker?.setValue(input.value);
      latest.current.onChange(field, latest.current.read(input));
      // A change the entry did not take (or took otherwise) shows as the entry holds it.
      follow();
    },
    [field, follow],
  );
  // The keys come by the element's own input event, not React's change event: after each of
  // those React puts the input's state back as its props give it, and that sets and takes away
  // its name attribute at every key, which the web view then styles and lays out anew. The
  // event still goes up to the form, whose own listeners hear the typing.
  const attach = useCallback(
    (element: HTMLInputElement | null) => {
      own.current = element;
      if (inputRef) (inputRef as { current: HTMLInputElement | null }).current = element;
      if (!element) return;
      element.addEventListener('input', typed);
      return () => {
        element.removeEventListener('input', typed);
        own.current = null;
        if (inputRef) (inputRef as { current: HTMLInputElement | null }).current = null;
      };
    },
    [inputRef, typed],
  );
  // The same element while its own attributes stay: a call worked before marks the field's label,
  // and React, given a new element, would set the input's name attribute anew twice for it.
  const { maxLength, placeholder, required, pattern } = input;
  const ariaLabel = input['aria-label'];
  const element = useMemo(
    () => (
      <input
        ref={attach}
        maxLength={maxLength}
        placeholder={placeholder}
        aria-label={ariaLabel}
        required={required}
        pattern={pattern}
        defaultValue={initial}
      />
    ),
    [attach, maxLength, placeholder, ariaLabel, required, pattern, initial],
  );
  return (
    <LabelledField label={label} className={className}>
      {element}
      {mark !== undefined && (
        <span className="b4-mark" title={mark}>
          B4
        </span>
      )}
    </LabelledField>
  );
});
// Memoised, the note's own texts follow the language as well; it follows its own value.
const SteadyNoteField = memo(function EntryNote({ values, onChange }: { values: EntryValues; onChange: (value: string) => void }) {
  useLanguage();
  const value = useSyncExternalStore(values.subscribe, () => values.read('comment'));
  return <NoteField value={value} onChange={onChange} />;
});

// The entry screen's new-contact fields: the same rules as the editor's, for an unsaved entry.
export function EntryContactFields({
  values,
  onChange,
  callRef,
  editing = false,
  callLabel,
  callMark,
  sent,
  exchange,
  heard,
}: {
  values: EntryValues;
  onChange: (key: keyof EntryContactValue, text: string) => void;
  callRef?: RefObject<HTMLInputElement | null>;
  editing?: boolean;
  callLabel?: string;
  callMark?: { b4: boolean; title: string };
  sent?: ReactNode;
  exchange?: ReactNode;
  heard?: { onWith: (text: string) => void };
}) {
  const classes = ['contact-fields', exchange ? 'contest' : '', heard ? 'listener' : ''].filter(Boolean).join(' ');
  useEffect(() => {
    if (editing) callRef?.current?.focus();
  }, [editing, callRef]);
  // The same handler for every render, calling the latest given: the fields are memoised, and
  // a handler made anew by the screen for each key would draw them all again.
  const latest = useRef({ onChange, onWith: heard?.onWith });
  latest.current = { onChange, onWith: heard?.onWith };
  const change = useCallback((key: EntryKey, text: string) => {
    if (key === 'with') latest.current.onWith?.(text);
    else latest.current.onChange(key, text);
  }, []);
  const changeNote = useCallback((text: string) => change('comment', text), [change]);
  const language = useLanguage();
  const callRefusal = useMemo(
    () => ({
      mismatch: translate('Znak wywoławczy może mieć tylko wielkie litery, cyfry i / (od 1 do 32 znaków).'),
      missing: translate('Wpisz znak korespondenta.'),
    }),
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the texts are translated in it
    [language],
  );
  return (
    <div className={classes}>
      <EntryInput
        field="call"
        label={editing ? translate('Znak korespondenta') : (callLabel ?? translate('Znak'))}
        className={callMark?.b4 ? 'call-b4' : ''}
        mark={callMark?.b4 ? callMark.title : undefined}
        inputRef={callRef}
        required
        maxLength={32}
        pattern={CALL_PATTERN}
        refusal={callRefusal}
        placeholder={translate('np. SP5ABC')}
        aria-label={callLabel && !editing ? translate('Znak') : undefined}
        values={values}
        read={upperTyped}
        onChange={change}
      />
      {exchange}
      {heard && (
        <EntryInput
          field="with"
          label={translate('QSO z')}
          aria-label={translate('Korespondent słyszanej stacji')}
          maxLength={32}
          pattern={CALL_PATTERN}
          refusal={callRefusal}
          placeholder={translate('np. DL1ABC')}
          values={values}
          read={upperTyped}
          onChange={change}
        />
      )}
      <EntryInput
        field="rst_sent"
        label={heard ? 'RST' : translate('RST w.')}
        maxLength={32}
        aria-label={heard ? translate('Raport') : translate('Raport wysłany')}
        values={values}
        read={typedText}
        onChange={change}
      />
      {sent}
      {!heard && (
        <EntryInput
          field="rst_rcvd"
          label={translate('RST o.')}
          maxLength={32}
          aria-label={translate('Raport odebrany')}
          values={values}
          read={typedText}
          onChange={change}
        />
      )}
      <EntryInput field="qth" label="QTH" maxLength={128} placeholder={translate('Miejscowość')} values={values} read={typedText} onChange={change} />
      <EntryInput
        field="gridsquare"
        label={translate('Lokator')}
        maxLength={8}
        placeholder="JO31"
        values={values}
        shown={locatorCase}
        read={typedLocator}
        onChange={change}
      />
      <EntryInput field="name" label={translate('Imię')} maxLength={128} values={values} read={typedText} onChange={change} />
      {!exchange && <SteadyNoteField values={values} onChange={changeNote} />}
    </div>
  );
}
