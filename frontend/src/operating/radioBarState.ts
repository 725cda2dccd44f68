// The radio bar's state: the bar as typed, derived again from the stored context when that
// changes under it (and not when the change is this screen's own save coming back), and its quiet
// save after a pause in the typing. Apart from the entry, which it touches only to follow a change
// of mode.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { translate } from '../language';
import { bandForHz, isInBand, parseMegahertz } from '../kit/locator';
import { errorText, holdSettled } from '../bridge';
import {
  ECHOES_KEPT,
  FREQUENCY_MESSAGE,
  antennaChoices,
  followMode,
  radioBarContext,
  radioBarDirty,
  radioBarFrom,
  radioFingerprint,
  rigChoices,
  takeEcho,
  type Echo,
  type RadioBarState,
} from './operatingModel';
import type { EntryStore } from './entryStore';
import { useSteady } from './useSteady';
import type { Runner } from '../api';
import type { Operating, Vocabulary } from '../types/operating';
import type { Snapshot } from '../types/snapshot';

// How long the bar waits after its last change before it saves itself quietly.
export const SAVE_PAUSE_MS = 400;

export function useRadioBarState({
  operating,
  store,
  busy,
  stationReady,
  vocabulary,
  run,
  quiet,
  setError,
}: {
  operating: Operating;
  store: EntryStore;
  busy: boolean;
  stationReady: boolean;
  vocabulary: Vocabulary;
  run: Runner;
  quiet: Runner;
  setError: (text: string) => void;
}) {
  const setEntry = store.set;
  // Radio bar: derived from the context again whenever the context's radio part changes.
  const [bar, setBar] = useState<RadioBarState>(() => radioBarFrom(operating));
  const fingerprint = radioFingerprint(operating);
  const seen = useRef(fingerprint);
  const barRef = useRef(bar);
  barRef.current = bar;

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

  // The quiet save 400 ms after the last change of the bar. The page's settled mark waits for
  // it, so that whoever watches the page knows when the bar has been saved.
  const barDirty = radioBarDirty(bar, operating);
  const barKey = JSON.stringify(bar);
  useEffect(() => {
    if (!barDirty || busy || !stationReady) return;
    const release = holdSettled();
    const timer = setTimeout(() => {
      setError('');
      saveRadioBar(quiet)
        .catch((failure) => setError(errorText(failure)))
        .finally(release);
    }, SAVE_PAUSE_MS);
    return () => {
      clearTimeout(timer);
      release();
    };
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

  const saveBarNow = useSteady(() => saveRadioBar(run));
  return { bar, setBar, barRef, contextRef, adopt, saveRadioBar, saveBarNow, rigs, antennas, bands, typeFrequency, chooseBand, chooseMode };
}
