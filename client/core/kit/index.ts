// The interface kit: the shared blocks every screen is built from.
export { artwork } from './artwork';
export { AuthCard, authCardHint } from './authCard';
export { Button, type ButtonOptions, type ButtonState, type ButtonVariant } from './button';
export { limitCodePoints } from './codePointLimit';
export { ConfirmDialog, ModalDialog, type ConfirmOptions } from './dialogs';
export { FormAlert } from './formAlert';
export { FormField, type FormFieldOptions, type FormFieldState } from './formField';
export { Icon, ICON_NAMES, type IconName } from './icons';
export { OfflineNotice } from './offlineNotice';
export { PrivacyButton } from './privacyButton';
export { RadioGroup, type RadioGroupOptions, type RadioOption } from './radioGroup';
export { showToast, Toast, TOAST_DURATION_MS, type ToastType } from './toast';
