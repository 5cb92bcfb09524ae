// One labelled text field of the wizard's forms.
import type { ReactNode } from 'react';

function Optional() {
  return <span className="wizard-optional">(optional)</span>;
}

function WizardField({ id, label, children }: { id?: string; label: ReactNode; children: ReactNode }) {
  return (
    <div className="wizard-field">
      <label htmlFor={id}>{label}</label>
      {children}
    </div>
  );
}

export interface WizardInputProps {
  id: string;
  label: string;
  /** Marks the label "(optional)". */
  optional?: boolean;
  type?: 'text' | 'password';
  placeholder: string;
  value: string;
  onChange(value: string): void;
  disabled?: boolean;
  autoFocus?: boolean;
}

export function WizardInput({ id, label, optional, type = 'text', onChange, ...input }: WizardInputProps) {
  const text = optional ? (
    <>
      {label + ' '}
      <Optional />
    </>
  ) : (
    label
  );
  return (
    <WizardField id={id} label={text}>
      <input id={id} type={type} {...input} onChange={(e) => onChange(e.target.value)} />
    </WizardField>
  );
}
