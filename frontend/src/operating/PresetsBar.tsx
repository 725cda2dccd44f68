// The work profiles as tiles in the operator's own order, their switch and delete questions,
// and the editor of one profile.
import { useEffect, useRef, useState, type FormEvent, type KeyboardEvent, type PointerEvent } from 'react';
import { errorText } from '../bridge';
import { CountryPicker } from '../country/CountryPicker';
import { translate, useLanguage } from '../language';
import { locatorCase } from '../kit/locator';
import { ReferenceCodesEditor } from '../programs/ReferenceCodesEditor';
import { shapeTyped, upperTyped, WorkspaceModal } from '../shared';
import { ORDER_KEY, TILE_MARKS, moveTile, orderPresets, readPresetOrder, tileMark, type Reference } from './operatingModel';
import { IconLabel } from '../icons';
import type { Runner } from '../api';
import type { Json } from '../types/json';
import type { Operating, Preset } from '../types/operating';
import type { ProgramEntry } from '../types/programs';

export interface PresetsBarProps {
  presets: Preset[];
  activity: { id: string; name: string } | null;
  operating: Operating;
  programs: ProgramEntry[];
  listener: boolean;
  busy: boolean;
  // The operating screen hands on its own runner, whose replies are left unread here.
  run: Runner;
  // Whether the entry holds anything typed, asked when it matters: read at every key, it drew the
  // whole screen again at the first key of every call and at its erasing.
  entryDirty: () => boolean;
  setError: (text: string) => void;
  saveRadioBar: () => Promise<void>;
  // `from`: where the focus was when the operator did what asks for it, if not now.
  focusCall: (from?: Element | null) => void;
  editorOpen: boolean;
  setEditorOpen: (open: boolean) => void;
  // The screen's Escape order reaches the bar through these.
  control: React.MutableRefObject<PresetsControl>;
}

export interface PresetsControl {
  discardShown: () => boolean;
  hideDiscard: () => void;
  switchShown: () => boolean;
  hideSwitch: () => void;
  cancelEditor: () => void;
}

interface Editor {
  copy: Operating;
  name: string;
  isNew: boolean;
  preset: Preset | null;
  baseline: string;
}

function storedOrder(): string[] {
  try {
    return readPresetOrder(localStorage.getItem(ORDER_KEY));
  } catch {
    return [];
  }
}

function markLabel(mark: string): string {
  return translate((TILE_MARKS.find((m) => m.mark === mark) ?? TILE_MARKS[0]).label);
}

function contestChoices(programs: ProgramEntry[]): Array<{ id: string; label: string }> {
  const out: Array<{ id: string; label: string }> = [];
  for (const p of programs) {
    const id = String(p.rules?.logging?.contest_id ?? '');
    if (p.active && p.signed && id && !out.some((o) => o.id === id)) out.push({ id, label: String(p.rules?.name ?? id) });
  }
  return out;
}

const str = (value: Json | undefined) => (typeof value === 'string' ? value : '');

export function PresetsBar(props: PresetsBarProps) {
  // Memoised where it is drawn: its texts follow the language as well.
  useLanguage();
  const { presets, activity, operating, programs, listener, busy, run, entryDirty, setError } = props;
  const [order, setOrder] = useState<string[]>(storedOrder);
  const [editor, setEditor] = useState<Editor | null>(null);
  const [discard, setDiscard] = useState(false);
  const [switching, setSwitching] = useState<Preset | null>(null);
  const [deleting, setDeleting] = useState<Preset | null>(null);
  const [dragged, setDragged] = useState<string | null>(null);
  const swallowClick = useRef(false);
  const barRef = useRef<HTMLDivElement>(null);
  const discardBack = useRef<HTMLButtonElement>(null);
  const firstField = useRef<HTMLInputElement>(null);
  // The editor's control that held the focus when the discard question came.
  const beforeDiscard = useRef<HTMLElement | null>(null);
  const tiles = orderPresets(presets, order);
  const shownIds = tiles.map((p) => p.id);

  const storeOrder = (next: string[]) => {
    setOrder(next);
    try {
      localStorage.setItem(ORDER_KEY, JSON.stringify(next));
    } catch {
      // Kept for this page only.
    }
  };

  const closeEditor = () => {
    setEditor(null);
    setDiscard(false);
    setError('');
  };
  const cancelEditor = () => {
    if (!editor) return;
    if (JSON.stringify([editor.copy, editor.name]) !== editor.baseline) setDiscard(true);
    else closeEditor();
  };
  props.control.current = {
    discardShown: () => discard,
    hideDiscard: () => setDiscard(false),
    switchShown: () => switching !== null,
    hideSwitch: () => setSwitching(null),
    cancelEditor,
  };
  // The dialog opens on its first field (the name of a new profile, the callsign of a stored one):
  // showing it would otherwise leave the focus on its close button and the keys typed with it.
  // Closed, it hands the keyboard to the call field, once the dialog has given it back.
  const opened = useRef(false);
  useEffect(() => {
    props.setEditorOpen(editor !== null);
    if (editor) firstField.current?.focus();
    else if (opened.current) props.focusCall();
    opened.current = editor !== null;
  }, [editor !== null]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => {
    if (discard) {
      const at = document.activeElement;
      beforeDiscard.current = at instanceof HTMLElement ? at : null;
      discardBack.current?.focus();
      return;
    }
    // Back to the form: where the operator was, or its first field when that went with the question.
    const back = beforeDiscard.current;
    beforeDiscard.current = null;
    if (!opened.current || !back) return;
    (back.isConnected && !back.matches(':disabled') ? back : firstField.current)?.focus();
  }, [discard]);

  const activate = async (preset: Preset) => {
    setError('');
    const from = document.activeElement;
    try {
      await props.saveRadioBar();
      await run({ command: 'activate_preset', id: preset.id });
      setSwitching(null);
      props.focusCall(from);
    } catch (failure) {
      setError(errorText(failure));
    }
  };

  const choose = (preset: Preset) => {
    if (swallowClick.current) {
      swallowClick.current = false;
      return;
    }
    if (activity?.id === preset.id) return;
    if (entryDirty()) setSwitching(preset);
    else void activate(preset);
  };

  const openEditor = (preset: Preset | null) => {
    const base: Operating = preset === null || preset.id === activity?.id ? operating : preset.operating;
    const rigs = Array.isArray(base.rig_choices) && base.rig_choices.length ? base.rig_choices.join(', ') : str(base.my_rig);
    const antennas =
      Array.isArray(base.antenna_choices) && base.antenna_choices.length ? base.antenna_choices.join(', ') : str(base.my_antenna);
    const copy: Operating = { ...base, my_rig: rigs, my_antenna: antennas };
    const name = preset?.name ?? '';
    setEditor({ copy, name, isNew: preset === null, preset, baseline: JSON.stringify([copy, name]) });
    setDiscard(false);
    setError('');
  };

  const save = async (event: FormEvent) => {
    event.preventDefault();
    if (!editor) return;
    setError('');
    const sent: Operating = { ...editor.copy, rig_choices: [], antenna_choices: [] };
    try {
      if (editor.isNew) await run({ command: 'save_preset', name: editor.name, operating: sent });
      else await run({ command: 'update_preset', id: editor.preset!.id, name: editor.name, operating: sent });
      closeEditor();
    } catch (failure) {
      setError(errorText(failure));
    }
  };

  const remove = async (preset: Preset) => {
    setDeleting(null);
    try {
      await run({ command: 'delete_preset', id: preset.id });
    } catch (failure) {
      setError(errorText(failure));
    }
  };

  const onTileKey = (event: KeyboardEvent, id: string) => {
    if (!event.altKey || (event.key !== 'ArrowLeft' && event.key !== 'ArrowRight')) return;
    event.preventDefault();
    const at = shownIds.indexOf(id);
    storeOrder(moveTile(shownIds, id, event.key === 'ArrowLeft' ? Math.max(0, at - 1) : at + 1));
  };

  const onPointerDown = (event: PointerEvent<HTMLDivElement>, id: string) => {
    if (event.button !== 0 || busy || editor || tiles.length < 2) return;
    if ((event.target as HTMLElement).closest('.tile-edit')) return;
    const startX = event.clientX;
    let dragging = false;
    let current = shownIds;
    const move = (e: globalThis.PointerEvent) => {
      if (!dragging && Math.abs(e.clientX - startX) < 6) return;
      if (!dragging) {
        dragging = true;
        setDragged(id);
      }
      const bar = barRef.current;
      if (!bar) return;
      const box = bar.getBoundingClientRect();
      if (e.clientX - box.left < 40) bar.scrollLeft -= 12;
      else if (box.right - e.clientX < 40) bar.scrollLeft += 12;
      const others = current.filter((t) => t !== id);
      let target = others.length;
      for (let i = 0; i < others.length; i++) {
        const element = bar.querySelector<HTMLElement>(`[data-tile="${CSS.escape(others[i])}"]`);
        if (!element) continue;
        const r = element.getBoundingClientRect();
        if (r.left + r.width / 2 > e.clientX) {
          target = i;
          break;
        }
      }
      if (current.indexOf(id) !== target) {
        current = moveTile(current, id, target);
        storeOrder(current);
      }
    };
    const end = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', end);
      window.removeEventListener('pointercancel', end);
      if (dragging) swallowClick.current = true;
      setDragged(null);
      // A drag that ends outside the tile produces no click to swallow.
      setTimeout(() => (swallowClick.current = false), 0);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', end);
    window.addEventListener('pointercancel', end);
  };

  const set = (update: Partial<Operating>) => editor && setEditor({ ...editor, copy: { ...editor.copy, ...update } as Operating });
  const copy = editor?.copy;
  const contests = contestChoices(programs);
  const copyContest = str(copy?.contest_id);
  const callPattern = listener ? '[A-Za-z0-9\\/\\-]+' : '[A-Za-z0-9\\/]+';
  const operatorPattern = listener ? '[A-Za-z0-9\\/\\-]*' : '[A-Za-z0-9\\/]*';

  return (
    <>
      <div className="presets-bar" ref={barRef}>
        <div role="group" aria-label={translate('Profile pracy')} className="preset-tiles">
          {tiles.map((preset) => {
            const active = activity?.id === preset.id;
            const mark = tileMark(preset.operating);
            const tone = (TILE_MARKS.find((m) => m.mark === mark) ?? TILE_MARKS[0]).tone;
            const station = str(preset.operating.station_callsign);
            const grid = str(preset.operating.my_gridsquare);
            const refs = Array.isArray(preset.operating.references) ? (preset.operating.references as unknown as Reference[]) : [];
            return (
              <div
                key={preset.id}
                data-tile={preset.id}
                className={['preset-tile', tone, active ? 'selected' : '', dragged === preset.id ? 'dragging' : ''].filter(Boolean).join(' ')}
                title={tiles.length >= 2 ? translate('Przeciągnij, aby zmienić kolejność') : undefined}
                onPointerDown={(e) => onPointerDown(e, preset.id)}
              >
                <button
                  type="button"
                  className="tile-choose"
                  aria-pressed={active}
                  disabled={busy || !!editor}
                  onClick={() => choose(preset)}
                  onKeyDown={(e) => onTileKey(e, preset.id)}
                >
                  <span className="tile-mark" data-mark={mark} aria-hidden="true" title={markLabel(mark)} />
                  <span className="tile-name" title={preset.name}>
                    {preset.name}
                  </span>
                  <span className="tile-station">
                    {station}
                    {grid ? ` · ${locatorCase(grid)}` : ''}
                  </span>
                  {refs.length > 0 && <span className="tile-refs">{refs.map((r) => `${r.program}:${r.code}`).join(', ')}</span>}
                </button>
                <button
                  type="button"
                  className="tile-edit quiet"
                  aria-label={translate('Edytuj ustawienia {0}', { 0: preset.name })}
                  title={translate('Edytuj ustawienia')}
                  disabled={busy || !!editor}
                  onClick={() => openEditor(preset)}
                  onKeyDown={(e) => onTileKey(e, preset.id)}
                >
                  ✎
                </button>
              </div>
            );
          })}
        </div>
        <button
          type="button"
          className={!str(operating.station_callsign) && presets.length === 0 ? 'add-preset needed' : 'add-preset'}
          disabled={busy || !!editor}
          aria-label={translate('＋ Dodaj')}
          onClick={() => openEditor(null)}
        >
          <IconLabel name="plus" text={translate('＋ Dodaj')} />
        </button>
      </div>
      {deleting && (
        <div className="confirm-strip" role="alertdialog">
          <p>
            <b>
              {translate('Usunąć „')}
              {deleting.name}
              ”?
            </b>{' '}
            {translate('Zniknie ze wszystkich sparowanych urządzeń. Zapisane łączności zostaną bez zmian.')}
          </p>
          <button type="button" className="danger" disabled={busy} onClick={() => void remove(deleting)}>
            {translate('Usuń wszędzie')}
          </button>
          <button type="button" onClick={() => setDeleting(null)}>
            {translate('Zachowaj')}
          </button>
        </div>
      )}
      {switching && (
        <div className="confirm-strip" role="alertdialog">
          <p>
            {translate('W polu wpisu jest niezapisana łączność.')}{' '}
            <b>
              {translate('Przełączyć na')} {switching.name}?
            </b>{' '}
            {translate('Wpis zostanie, z danymi stacji z nowego profilu.')}
          </p>
          <button type="button" className="primary" disabled={busy} onClick={() => void activate(switching)}>
            {translate('Przełącz')}
          </button>
          <button type="button" onClick={() => setSwitching(null)}>
            {translate('Anuluj')}
          </button>
        </div>
      )}
      {editor && copy && (
        <WorkspaceModal title={editor.isNew ? translate('Przygotuj ustawienia') : translate('Edytuj ustawienia')} onClose={cancelEditor}>
          <form className="preset-editor" onSubmit={(e) => void save(e)}>
            <fieldset disabled={busy}>
              <h3>{editor.isNew ? translate('Przygotuj stację lub aktywację') : translate('Ustawienia stacji')}</h3>
              <label>
                <span>{translate('Nazwa profilu')}</span>
                <input
                  ref={editor.isNew ? firstField : undefined}
                  required
                  maxLength={64}
                  placeholder={translate('np. Dom, Klub, Park nad rzeką')}
                  value={editor.name}
                  onChange={(e) => setEditor({ ...editor, name: e.target.value })}
                />
              </label>
              <div role="radiogroup" aria-label={translate('Znak kafelka')} className="mark-choice">
                {TILE_MARKS.map((m) => (
                  <label key={m.mark}>
                    <input
                      type="radio"
                      name="tile-mark"
                      checked={(str(copy.icon) || 'station') === m.mark}
                      onChange={() => set({ icon: m.mark })}
                    />
                    {translate(m.label)}
                  </label>
                ))}
              </div>
              <label>
                <span>{listener ? translate('Numer nasłuchowca') : translate('Mój znak')}</span>
                <input
                  ref={editor.isNew ? undefined : firstField}
                  required
                  maxLength={32}
                  pattern={callPattern}
                  placeholder={listener ? translate('np. SO7-40912') : translate('np. SP1ABC/P')}
                  value={str(copy.station_callsign)}
                  onChange={(e) => set({ station_callsign: upperTyped(e.target) })}
                />
              </label>
              <label>
                <span>{translate('Znak operatora · puste znaczy „ten sam"')}</span>
                <input
                  maxLength={32}
                  pattern={operatorPattern}
                  value={str(copy.operator)}
                  onChange={(e) => set({ operator: upperTyped(e.target) })}
                />
              </label>
              <label>
                <span>{translate('Moje imię')}</span>
                <input
                  maxLength={128}
                  placeholder={translate('Imię operatora przy radiu')}
                  value={str(copy.my_name)}
                  onChange={(e) => set({ my_name: e.target.value })}
                />
              </label>
              <CountryPicker
                own
                country={str(copy.my_country)}
                dxcc={str(copy.my_dxcc)}
                onChange={(country, dxcc) => set({ my_country: country, my_dxcc: dxcc })}
              />
              <label>
                <span>{translate('Lokator stacji')}</span>
                <input
                  aria-label={translate('Mój grid')}
                  maxLength={8}
                  placeholder="KO02mb"
                  value={str(copy.my_gridsquare)}
                  onChange={(e) => set({ my_gridsquare: shapeTyped(e.target, locatorCase) })}
                />
              </label>
              <ReferenceCodesEditor
                programs={programs}
                references={(Array.isArray(copy.references) ? copy.references : []) as unknown as Reference[]}
                side="local"
                stationCallsign={str(copy.station_callsign)}
                onChange={(references) => set({ references: references as unknown as Json })}
              />
              <label title={translate('QTH — miejscowość stacji')}>
                <span>{translate('QTH stacji')}</span>
                <input
                  aria-label={translate('Moja miejscowość')}
                  maxLength={128}
                  placeholder={translate('Warszawa')}
                  value={str(copy.my_city)}
                  onChange={(e) => set({ my_city: e.target.value })}
                />
              </label>
              <label>
                <span>{translate('Moc [W]')}</span>
                <input maxLength={128} placeholder="100" value={str(copy.tx_pwr)} onChange={(e) => set({ tx_pwr: e.target.value })} />
              </label>
              <label>
                <span>{translate('Transceivery')}</span>
                <input
                  aria-label={translate('Mój sprzęt')}
                  maxLength={128}
                  placeholder="IC-7610, IC-705"
                  value={str(copy.my_rig)}
                  onChange={(e) => set({ my_rig: e.target.value })}
                />
                <small>{translate('Oddziel przecinkiem lub średnikiem. Pierwszy jest domyślny.')}</small>
              </label>
              <label>
                <span>{translate('Anteny')}</span>
                <input
                  aria-label={translate('Moja antena')}
                  maxLength={128}
                  placeholder="Cobweb, Doublet, Moxon 10m"
                  value={str(copy.my_antenna)}
                  onChange={(e) => set({ my_antenna: e.target.value })}
                />
                <small>{translate('Oddziel przecinkiem lub średnikiem. Pierwsza jest domyślna.')}</small>
              </label>
              <label>
                <span>{translate('Zawody')}</span>
                <select value={copyContest} onChange={(e) => set({ contest_id: e.target.value })}>
                  <option value="">{translate('Bez zawodów')}</option>
                  {copyContest && !contests.some((c) => c.id === copyContest) && (
                    <option value={copyContest}>
                      {copyContest} {translate('· zapisane ustawienia')}
                    </option>
                  )}
                  {contests.map((c) => (
                    <option key={c.id} value={c.id}>
                      {c.label}
                    </option>
                  ))}
                </select>
                <small>{translate('Lista z aktywnych, podpisanych definicji programów.')}</small>
              </label>
              <label>
                <span>{translate('Następny numer')}</span>
                <input
                  type="number"
                  min={0}
                  value={String(typeof copy.serial === 'number' ? copy.serial : 0)}
                  onChange={(e) => {
                    const n = Number(e.target.value);
                    set({ serial: e.target.value === '' || !Number.isFinite(n) ? 0 : n });
                  }}
                />
              </label>
              {discard ? (
                <div className="confirm-strip" role="alertdialog">
                  <p>{translate('Odrzucić zmiany?')}</p>
                  <button type="button" className="danger" disabled={busy} onClick={closeEditor}>
                    {translate('Odrzuć zmiany')}
                  </button>
                  <button type="button" ref={discardBack} onClick={() => setDiscard(false)}>
                    {translate('Wróć do wpisu')}
                  </button>
                </div>
              ) : (
                <footer>
                  {!editor.isNew && (
                    <button
                      type="button"
                      className="danger quiet"
                      onClick={() => {
                        const preset = editor.preset;
                        closeEditor();
                        setDeleting(preset);
                      }}
                    >
                      {translate('Usuń profil…')}
                    </button>
                  )}
                  <button type="button" onClick={cancelEditor}>
                    {translate('Anuluj')}
                  </button>
                  <button type="submit" className="primary">
                    {editor.isNew ? translate('Zapisz profil') : translate('Zapisz zmiany')}
                  </button>
                </footer>
              )}
            </fieldset>
          </form>
        </WorkspaceModal>
      )}
    </>
  );
}
