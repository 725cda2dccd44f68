// The contact editor's save and leave flow: the form's own checks before a save (opening the
// section of a failing field), the question before changes are dropped, and its keys.
import { useEffect, useRef, useState, type Dispatch, type FormEvent, type KeyboardEvent, type RefObject, type SetStateAction } from 'react';
import { errorText } from '../bridge';
import type { Contact } from '../kit/facts';

export interface EditorSaveInputs<O extends Record<string, boolean>> {
  work: Contact;
  dirty: boolean;
  busy: boolean;
  canSave: boolean;
  closeRequested: boolean;
  // The sections open now; a failing field's section is opened through `setOpen`.
  open: O;
  setOpen: Dispatch<SetStateAction<O>>;
  formRef: RefObject<HTMLFormElement | null>;
  callRef: RefObject<HTMLInputElement | null>;
  onSave: (contact: Contact) => Promise<unknown>;
  onCancel: () => void;
  onKeepEditing?: () => void;
}

export function useEditorSave<O extends Record<string, boolean>>({
  work,
  dirty,
  busy,
  canSave,
  closeRequested,
  open,
  setOpen,
  formRef,
  callRef,
  onSave,
  onCancel,
  onKeepEditing,
}: EditorSaveInputs<O>) {
  const [asking, setAsking] = useState(false);
  const [localError, setLocalError] = useState('');
  const backRef = useRef<HTMLButtonElement>(null);
  const pendingCheck = useRef<HTMLInputElement | null>(null);

  const cancelRequest = () => {
    if (dirty) setAsking(true);
    else onCancel();
  };
  useEffect(() => {
    if (closeRequested) cancelRequest();
    // Acted on when the request or the dirty state changes.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [closeRequested, dirty]);
  useEffect(() => {
    if (asking) backRef.current?.focus();
  }, [asking]);

  const keepEditing = () => {
    setAsking(false);
    onKeepEditing?.();
    setTimeout(() => callRef.current?.focus(), 0);
  };

  // The form's own checks first; a failing field's disclosure opens so its message can show.
  const submit = async (event?: FormEvent) => {
    event?.preventDefault();
    const form = formRef.current;
    if (!form || busy || !canSave) return;
    const bad = Array.from(form.querySelectorAll<HTMLInputElement>('input, select, textarea')).find((e) => !e.checkValidity());
    if (bad) {
      const holder = bad.closest<HTMLElement>('details[data-name]');
      const name = holder?.dataset.name as keyof O & string | undefined;
      if (name && !open[name]) {
        pendingCheck.current = bad;
        setOpen((o) => ({ ...o, [name]: true }));
      } else bad.reportValidity();
      return;
    }
    setLocalError('');
    try {
      await onSave(work);
    } catch (failure) {
      setLocalError(errorText(failure));
    }
  };
  useEffect(() => {
    const bad = pendingCheck.current;
    if (!bad) return;
    pendingCheck.current = null;
    bad.reportValidity();
  });

  const onKeyDown = (event: KeyboardEvent<HTMLFormElement>) => {
    if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      if (asking) keepEditing();
      else cancelRequest();
      return;
    }
    if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) {
      event.preventDefault();
      void submit();
    }
  };

  return { asking, localError, backRef, submit, cancelRequest, keepEditing, onKeyDown };
}
