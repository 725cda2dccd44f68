// The operating screen's radio bar: the contact's clock with its editor, band and frequency,
// mode, power, transceiver and antenna, and the contest serial; plus the radio's status line.
import type { ChangeEvent, FocusEvent, KeyboardEvent, PointerEvent, RefObject } from 'react';
import { translate, useLanguage } from '../language';
import { sixDecimals, type RadioBarState } from './operatingModel';
import { UtcClock } from './StationPanel';
import type { RigStatus } from '../types/operating';
import type { Snapshot } from '../types/snapshot';

export function RigStatusLine({ rig }: { rig: NonNullable<Snapshot['rig']> }) {
  const status = (rig.status ?? {}) as RigStatus;
  const address = status.address || `${rig.preferences.host}:${rig.preferences.port}`;
  const frequency =
    typeof status.frequency_hz === 'number' ? sixDecimals(status.frequency_hz) + (status.rig_mode ? ` ${status.rig_mode}` : '') : '';
  const tip = status.connected
    ? translate('Radio przez rigctld ({0}): {1}. Pasmo, częstotliwość i emisja idą z radia.', { 0: address, 1: frequency })
    : status.error || translate('Łączenie z rigctld ({0})…', { 0: address });
  const ok = !!status.connected && !status.error;
  return (
    <span role="status" className="rig-status" title={tip}>
      <span className={ok ? 'dot ok' : 'dot lost'} aria-hidden="true" />
      {ok ? translate('Radio połączone') : translate('Radio niepołączone')}
    </span>
  );
}

export interface ClockState {
  open: boolean;
  date: string;
  time: string;
}

export interface EntryClockProps {
  // The contact's own moment, or null while the clock runs.
  startUtc: string | null;
  clock: ClockState;
  visible: boolean;
  disabled: boolean;
  faceRef: RefObject<HTMLButtonElement | null>;
  dateRef: RefObject<HTMLInputElement | null>;
  onPress: () => void;
  onEdit: (date: string, time: string) => void;
  onClose: (now: boolean) => void;
  reads: boolean;
}

function EntryClock({ startUtc, clock, visible, disabled, faceRef, dateRef, onPress, onEdit, onClose, reads }: EntryClockProps) {
  return (
    <div className="clock">
      <button
        ref={faceRef}
        type="button"
        className={startUtc ? 'clock-face held' : 'clock-face'}
        aria-label={translate('Czas łączności')}
        title={translate('Kliknij, aby wpisać datę i godzinę wcześniejszej łączności')}
        disabled={disabled}
        onClick={onPress}
      >
        {/* A held time keeps the live dot's room, so the bar beside it stays where it was. */}
        {startUtc ? (
          <>
            <span className="dot held" aria-hidden="true" />
            <span className="utc-clock">
              <span>{startUtc.slice(0, 10)}</span> <span>{startUtc.slice(11, 19)}</span>
            </span>
          </>
        ) : (
          <>
            <span className="dot live" aria-hidden="true" />
            <UtcClock visible={visible} />
          </>
        )}{' '}
        UTC
      </button>
      {clock.open && (
        <div className="clock-editor">
          <label>
            <span>{translate('Data')}</span>
            <input
              ref={dateRef}
              inputMode="numeric"
              maxLength={10}
              placeholder="2026-09-11"
              value={clock.date}
              onChange={(e) => onEdit(e.target.value, clock.time)}
            />
          </label>
          <label>
            <span>{translate('Czas UTC')}</span>
            <input
              inputMode="numeric"
              maxLength={8}
              placeholder="14:09:58"
              value={clock.time}
              onChange={(e) => onEdit(clock.date, e.target.value)}
            />
          </label>
          <p className="hint">
            {reads
              ? translate('Wpisana godzina dotyczy tej jednej łączności. Po zapisie zegar wraca do bieżącego czasu.')
              : translate('Wpisz datę jako 2026-09-11 i czas jako 14:09:58.')}
          </p>
          <button type="button" onClick={() => onClose(true)}>
            {translate('Teraz')}
          </button>
          <button type="button" className="primary" disabled={!reads} onClick={() => onClose(false)}>
            {translate('Gotowe')}
          </button>
        </div>
      )}
    </div>
  );
}

export interface RadioBarProps {
  bar: RadioBarState;
  setBar: (update: (bar: RadioBarState) => RadioBarState) => void;
  clock: Omit<EntryClockProps, 'disabled' | 'visible'>;
  visible: boolean;
  disabled: boolean;
  stationReady: boolean;
  outside: boolean;
  bands: string[];
  modes: string[];
  rigs: string[];
  antennas: string[];
  rig: Snapshot['rig'];
  contest: string;
  serial: string;
  chooseBand: (band: string) => void;
  typeFrequency: (text: string) => void;
  chooseMode: (mode: string) => void;
  // How a list was worked (pointer or keys), for where the keyboard goes after a choice.
  onPointerDown: (event: PointerEvent) => void;
  onKeyDown: (event: KeyboardEvent) => void;
  onBlur: (event: FocusEvent) => void;
  onChange: (event: ChangeEvent) => void;
}

export function RadioBar(props: RadioBarProps) {
  // Memoised where it is drawn: its texts follow the language as well.
  useLanguage();
  const { bar, setBar, disabled: disabledBar, stationReady, outside, bands, modes, rigs, antennas, contest } = props;
  return (
    <div
      className="radio-bar"
      role="group"
      aria-label={translate('Ustawienia radia')}
      onPointerDown={props.onPointerDown}
      onKeyDown={props.onKeyDown}
      onBlur={props.onBlur}
      onChange={props.onChange}
    >
      <EntryClock {...props.clock} visible={props.visible} disabled={disabledBar} />
      <div role="group" aria-label={translate('Pasmo i częstotliwość')} className="band-frequency">
        <span
          className={stationReady && !bar.band.trim() ? 'label needed' : 'label'}
          title={translate('QRG — częstotliwość pracy')}
        >
          {translate('QRG · pasmo')}
        </span>
        {props.rig?.preferences?.enabled && <RigStatusLine rig={props.rig} />}
        <select
          aria-label={translate('Pasmo')}
          className={stationReady && !bar.band.trim() ? 'needed' : undefined}
          disabled={disabledBar}
          value={bar.band}
          onChange={(e) => props.chooseBand(e.target.value)}
        >
          <option value="">—</option>
          {bar.band && !bands.includes(bar.band) && <option value={bar.band}>{bar.band}</option>}
          {bands.map((b) => (
            <option key={b} value={b}>
              {b}
            </option>
          ))}
        </select>
        <input
          aria-label={translate('Częstotliwość w MHz')}
          inputMode="decimal"
          placeholder="14.250"
          className={outside ? 'outside' : undefined}
          disabled={disabledBar}
          value={bar.frequency}
          onChange={(e) => props.typeFrequency(e.target.value)}
        />
        <span className="unit">MHz</span>
      </div>
      <label className={stationReady && !bar.mode.trim() ? 'needed' : undefined}>
        <span>{translate('Emisja')}</span>
        <select disabled={disabledBar} value={bar.mode} onChange={(e) => props.chooseMode(e.target.value)}>
          <option value="">—</option>
          {bar.mode && !modes.includes(bar.mode) && <option value={bar.mode}>{bar.mode}</option>}
          {modes.map((m) => (
            <option key={m} value={m}>
              {m}
            </option>
          ))}
        </select>
      </label>
      <label>
        <span>{translate('Moc')}</span>
        <input
          inputMode="decimal"
          maxLength={8}
          placeholder="100"
          disabled={disabledBar}
          value={bar.power}
          onChange={(e) => setBar((b) => ({ ...b, power: e.target.value }))}
        />
        <span className="unit">W</span>
      </label>
      {rigs.length > 1 && (
        <label>
          <span>TRX</span>
          <select aria-label="Transceiver" disabled={disabledBar} value={bar.rig} onChange={(e) => setBar((b) => ({ ...b, rig: e.target.value }))}>
            {!rigs.includes(bar.rig) && <option value={bar.rig}>{bar.rig}</option>}
            {rigs.map((r) => (
              <option key={r} value={r}>
                {r}
              </option>
            ))}
          </select>
        </label>
      )}
      {antennas.length > 1 && (
        <label>
          <span>ANT</span>
          <select
            aria-label={translate('Antena')}
            disabled={disabledBar}
            value={bar.antenna}
            onChange={(e) => setBar((b) => ({ ...b, antenna: e.target.value }))}
          >
            {!antennas.includes(bar.antenna) && <option value={bar.antenna}>{bar.antenna}</option>}
            {antennas.map((a) => (
              <option key={a} value={a}>
                {a}
              </option>
            ))}
          </select>
        </label>
      )}
      {contest && (
        <span className="contest-fact">
          {contest} {translate('· nr')} {props.serial}
        </span>
      )}
    </div>
  );
}
